#!/usr/bin/env bash
# Runs the command blocks of README.md (its indented code blocks) verbatim,
# in order, from the project folder, each command echoed before it runs; the
# first failing command fails the run. Afterwards no file they wrote may be
# left untracked: .gitignore must cover every output.
# Usage: scripts/readme-blocks.sh [--fresh]
#   --fresh  first removes every ignored file outside build/ (for example
#            demo/), as in a fresh clone that reuses its build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--fresh" ]; then
  git clean -fdqX -e '!/build/'
elif [ $# -gt 0 ]; then
  echo "usage: scripts/readme-blocks.sh [--fresh]" >&2
  exit 1
fi

# A block is a run of lines indented by four spaces after a blank line,
# printed here as "block-number<TAB>line". The block after the comment line
# "<!-- a person's block ... -->" (one that waits for a person, like the
# viewer's window) is left out.
mapfile -t lines < <(awk '
  /^    / && (inblock || blank) {
    if (!inblock) ++n
    inblock = 1
    sub(/^    /, "")
    if (!skip) print n "\t" $0
    next
  }
  {
    if (inblock) skip = 0
    inblock = 0
    blank = ($0 ~ /^[[:space:]]*$/)
    if ($0 ~ /^<!-- a person.s block/) skip = 1
    else if (!blank) skip = 0
  }
' README.md)

# A block of commands starts every line with a path or a command on PATH;
# other blocks (the CMake lines of "Use it from your project") are code to
# read, not to run.
is_command() {
  local word=${1%% *}
  [[ "$word" == */* ]] || command -v "$word" >/dev/null 2>&1
}
commands=()
declare -A code=()
for entry in "${lines[@]}"; do
  is_command "${entry#*$'\t'}" || code[${entry%%$'\t'*}]=1
done
for entry in "${lines[@]}"; do
  [ -n "${code[${entry%%$'\t'*}]:-}" ] || commands+=("${entry#*$'\t'}")
done
if [ ${#commands[@]} -eq 0 ]; then
  echo "readme-blocks: no command blocks found in README.md" >&2
  exit 1
fi

before=$(git status --porcelain --untracked-files=all)
for cmd in "${commands[@]}"; do
  echo "\$ $cmd"
  bash -euo pipefail -c "$cmd" </dev/null
done
after=$(git status --porcelain --untracked-files=all)
if [ "$before" != "$after" ]; then
  echo "readme-blocks: the README's commands left files that git does not ignore:" >&2
  diff <(echo "$before") <(echo "$after") | sed -n 's/^> /  /p' >&2
  exit 1
fi
echo "readme-blocks: ${#commands[@]} commands ran; ${#code[@]} blocks of code that is not commands left out"
