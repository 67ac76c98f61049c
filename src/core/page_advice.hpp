// Advice to the kernel about the pages of a record's buffer: how they are backed while it is
// written, and giving them back once it is done with. Advice only; nothing depends on it.
#pragma once

#include <string>

namespace loomwise {

// Advises the kernel to back `buffer`'s reserved bytes with 2 MiB pages: a record of megabases
// is written once, front to back, into fresh memory, and then takes one fault per 2 MiB instead
// of one per 4 KiB. Call it after reserving and before writing.
void advise_huge_pages(std::string& buffer);

// Empties `buffer` and frees it, giving the pages of a buffer of megabytes back to the system
// first: the allocator would keep them in the arena of the thread that allocated them, for that
// thread's next allocation, and with several threads reading records that is a record's worth
// of memory per thread. One call per record; the allocator's own words at the ends are left be.
void release_buffer(std::string& buffer);

}  // namespace loomwise
