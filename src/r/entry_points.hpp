// The package's .Call routines, registered in init.cpp.
#pragma once

#include <Rinternals.h>

extern "C" {
// R calls each routine with the argument count in init.cpp's table, and the cast there hides the
// real type, so a changed parameter list must be changed in both files.
SEXP _loomwiseAudit_audit(SEXP request, SEXP progress);
SEXP _loomwiseAudit_align(SEXP source, SEXP graph, SEXP maxCells);
SEXP _loomwiseAudit_spool_test(SEXP dir);
SEXP _loomwiseAudit_outcome_columns();
SEXP _loomwiseAudit_path_kind(SEXP path);
SEXP _loomwiseAudit_write_stdout(SEXP lines);
SEXP _loomwiseAudit_stage_file(SEXP path, SEXP lines);
// Commit refuses a handle already committed or discarded; discard ignores one.
SEXP _loomwiseAudit_commit_file(SEXP file);
SEXP _loomwiseAudit_discard_file(SEXP file);
SEXP _loomwiseAudit_poll_interrupt();
SEXP _loomwiseAudit_end_with_owner(SEXP owner, SEXP folder);
SEXP _loomwiseAudit_index_fasta(SEXP path, SEXP overwrite);
SEXP _loomwiseAudit_path_fragments(SEXP identifiers);
SEXP _loomwiseAudit_namings(SEXP targets, SEXP identifiers, SEXP sources);
SEXP _loomwiseAudit_request_names();
SEXP _loomwiseAudit_pansn_fields(SEXP fields);
}
