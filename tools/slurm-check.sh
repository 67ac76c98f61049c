#!/usr/bin/env bash
# Starts a one-node SLURM cluster on localhost (munge, slurmctld, slurmd; as root) and runs
# tools/slurm-check.R in it: the documented cluster examples verbatim, the per-chromosome jobs,
# a job killed while it runs, jobs that can never start, a submission the scheduler refuses, and
# the command line interrupted while its jobs run and wait; it fails unless the cluster gives the
# same answers as this session, the killed job is a failed job with its log, a job that can
# never start fails with the scheduler's reason, the interrupt cancels every job it submitted,
# no registry is left, and no job is submitted twice. Everything it starts and writes lives in
# one scratch folder and is stopped and removed on exit. If a daemon cannot run on this machine, the script
# says exactly why and fails: a cluster check that silently skips proves nothing.
#
# Needs the package installed where Rscript finds it (R_LIBS is passed on to the jobs) and
# Debian's slurm-wlm, munge, psmisc and r-cran-future.batchtools (tools/install-deps.sh installs
# them).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

fail() {
  echo "slurm-check: FAILED: $*" >&2
  exit 1
}

[[ $(id -u) -eq 0 ]] || fail "must run as root (slurmd starts jobs as their user)"
for tool in munged slurmctld slurmd sinfo srun sbatch squeue fuser mkfifo Rscript; do
  command -v "$tool" >/dev/null || fail "'$tool' is not installed (tools/install-deps.sh)"
done
Rscript -e 'for (p in c("loomwiseAudit", "future.batchtools")) if (!requireNamespace(p, quietly = TRUE)) { message("R package ", p, " is not installed"); quit(status = 1) }' ||
  fail "R packages missing (install the package, and r-cran-future.batchtools)"

work=$(mktemp -d /tmp/loomwise-slurm.XXXXXX)
chmod 700 "$work"
mkdir -p "$work"/{munge,state,spool,log,jobs}
cleanup() {
  local status=$?
  for pid_file in "$work/slurmd.pid" "$work/slurmctld.pid" "$work/munge/munged.pid"; do
    if [[ -s "$pid_file" ]]; then
      local pid
      pid=$(cat "$pid_file")
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

show_log() {  # the last lines of a daemon's log, indented, for the failure reason
  [[ -s "$1" ]] && sed 's/^/    /' <(tail -n 15 "$1") >&2 || true
}

# munge: a private key and socket, so that no system daemon is touched.
dd if=/dev/urandom of="$work/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$work/munge/munge.key"
socket="$work/munge/munge.socket"
munged --force --key-file="$work/munge/munge.key" --socket="$socket" \
  --pid-file="$work/munge/munged.pid" --log-file="$work/log/munged.log" \
  --seed-file="$work/munge/munged.seed" 2>"$work/log/munged.stderr" || {
  show_log "$work/log/munged.stderr"; show_log "$work/log/munged.log"
  fail "munged cannot run here (log above)"
}

# Two free-looking ports above the usual range, so that a system SLURM is left alone.
port=$((20000 + RANDOM % 20000))
cpus=$(nproc)
# The node offers the machine's memory, so that jobs may ask for memory (--mem) as documented.
memory_mb=$(($(awk '/^MemTotal:/ {print $2}' /proc/meminfo) / 1024))
cat >"$work/slurm.conf" <<CONF
ClusterName=loomwise
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=${port}
SlurmdPort=$((port + 1))
AuthType=auth/munge
AuthInfo=socket=${socket}
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=${work}/state
SlurmdSpoolDir=${work}/spool
SlurmctldPidFile=${work}/slurmctld.pid
SlurmdPidFile=${work}/slurmd.pid
SlurmctldLogFile=${work}/log/slurmctld.log
SlurmdLogFile=${work}/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
ReturnToService=2
NodeName=localhost NodeAddr=127.0.0.1 CPUs=${cpus} RealMemory=${memory_mb} State=UNKNOWN
PartitionName=check Nodes=localhost Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF="$work/slurm.conf"

slurmctld -f "$SLURM_CONF" 2>"$work/log/slurmctld.stderr" || {
  show_log "$work/log/slurmctld.stderr"; show_log "$work/log/slurmctld.log"
  fail "slurmctld cannot run here (log above)"
}
slurmd -f "$SLURM_CONF" -N localhost 2>"$work/log/slurmd.stderr" || {
  show_log "$work/log/slurmd.stderr"; show_log "$work/log/slurmd.log"
  fail "slurmd cannot run here (log above)"
}
state=""
for _ in $(seq 60); do
  state=$(sinfo -h -n localhost -o %T 2>/dev/null || true)
  [[ $state == idle* ]] && break
  sleep 0.5
done
if [[ $state != idle* ]]; then
  for daemon in slurmctld slurmd; do
    if [[ ! -s "$work/$daemon.pid" ]] || ! kill -0 "$(cat "$work/$daemon.pid")" 2>/dev/null; then
      echo "slurm-check: $daemon is not running; its log ends:" >&2
    else
      echo "slurm-check: $daemon log ends:" >&2
    fi
    show_log "$work/log/$daemon.stderr"; show_log "$work/log/$daemon.log"
  done
  fail "the node never became idle (state: '${state:-none}')"
fi
# srun can exit 0 although slurmstepd failed to start the step: the answer must be there too.
answer=$(timeout 60 srun -N1 -t 1 hostname 2>"$work/log/srun.stderr") && [[ -n $answer ]] || {
  show_log "$work/log/srun.stderr"; show_log "$work/log/slurmd.log"
  fail "srun could not run a job step on the node (log above)"
}
echo "slurm-check: one-node SLURM up on port ${port}; srun hostname: ${answer}"

start=$SECONDS
cd "$work/jobs"
LOOMWISE_CHECK_DIR="$work/jobs" LOOMWISE_ROOT="$root" LOOMWISE_SLURMCTLD_LOG="$work/log/slurmctld.log" \
  Rscript --vanilla "$root/tools/slurm-check.R" ||
  { show_log "$work/log/slurmd.log"; fail "the jobs through SLURM did not pass (see above)"; }
echo "slurm-check: passed in $((SECONDS - start)) s of audits"
