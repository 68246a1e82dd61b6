#!/usr/bin/env bash
# The manual page holds no merge marker and passes both formatters' checks
# without a single message:
# groff with every warning, and mandoc's lint at its style level, a second
# parser with checks of its own.
# Usage: manpage_lint.sh <page>
set -euo pipefail
page=${1:?usage: $0 <page>}
# Left-over merge markers are text to both formatters, so they are looked for here.
messages=$(grep -n -E '^(<<<<<<<|>>>>>>>)( |$)|^=======$' "$page" | sed 's/^/merge marker at line /';
           groff -ww -z -man "$page" 2>&1; mandoc -T lint -W style "$page" 2>&1 || true)
[[ -z "$messages" ]] || { echo "manpage_lint: $page:" >&2; echo "$messages" >&2; exit 1; }
echo "manpage_lint: $page clean"
