#!/bin/bash
# A Slurm array job over a quillmere manifest: each array task renders one shard (quillmere
# reads the task's number from SLURM_ARRAY_TASK_ID, MIN and MAX), on the task's CPUs.
# Resumable: a rerun of the same array skips every job already complete and renders the rest.
#
#   sbatch --array=1-N [--cpus-per-task=C] quillmere-array.sbatch MANIFEST [quillmere options...]
#
# e.g. sbatch --array=1-8 --cpus-per-task=4 quillmere-array.sbatch jobs.tsv --report .regions.csv
# QUILLMERE names the program when it is not on the PATH.
#SBATCH --job-name=quillmere
#SBATCH --cpus-per-task=1
#SBATCH --output=quillmere-%A_%a.log
set -euo pipefail

if [ $# -lt 1 ]; then
    echo "usage: sbatch --array=1-N $0 MANIFEST [quillmere options...]" >&2
    exit 2
fi
manifest="$1"
shift
quillmere="${QUILLMERE:-quillmere}"
cpus="${SLURM_CPUS_PER_TASK:-1}"

# The task's CPUs, never the whole node's: files side by side, or one file's steps.
exec "$quillmere" --manifest "$manifest" --resume --threads "$cpus" "$@"
