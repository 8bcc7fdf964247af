#!/usr/bin/env bash
# Assembles the tmux helper bundle and signs it:
#   assemble-tmux-bundle.sh <bundle> <velmar-bundle-signer> <signing-key.pem> [tmux [helper...]]
# The bundle holds the tmux program, the shared libraries it carries (a
# Frameworks folder beside the program's folder, as scripts/fetch-bundled-tmux.sh
# makes, goes to Contents/Frameworks), the helper programs beside it (such as
# velmar-mcp), the terminfo entries its sessions use, the licence notices of
# what it carries (Contents/Resources/licenses) and runtime.json; the
# generation identifier changes whenever any of them or the signing key
# changes, so a new build installs beside the old one.
set -euo pipefail
bundle=$1 signer=$2 key=$3 tmux=${4:-/usr/bin/tmux}
helpers=("${@:5}")

terminfo_entries=(xterm-256color xterm tmux-256color tmux screen-256color screen vt100 dumb)
terminfo_search=(/etc/terminfo /lib/terminfo /usr/share/terminfo)

parent=$(dirname "$bundle")
mkdir -p "$parent"
stage=$(mktemp -d "$parent/.assemble-XXXXXX")
trap 'rm -rf "$stage"' EXIT
chmod 0755 "$stage"
install -d -m 0755 "$stage/Contents" "$stage/Contents/MacOS" "$stage/Contents/Resources" \
  "$stage/Contents/Resources/terminfo"
install -m 0755 "$tmux" "$stage/Contents/MacOS/tmux"
frameworks="$(dirname "$tmux")/../Frameworks"
if [ -d "$frameworks" ]; then
  install -d -m 0755 "$stage/Contents/Frameworks"
  for library in "$frameworks"/*; do
    if [ -f "$library" ]; then install -m 0644 "$library" "$stage/Contents/Frameworks/$(basename "$library")"; fi
  done
fi
# The licence notices of what it carries: those fetched with tmux, else the
# copyright file of the Debian package that installed the tmux given.
install -d -m 0755 "$stage/Contents/Resources/licenses"
notices="$(dirname "$tmux")/../licenses"
if [ -d "$notices" ]; then
  for notice in "$notices"/*; do
    if [ -f "$notice" ]; then install -m 0644 "$notice" "$stage/Contents/Resources/licenses/$(basename "$notice")"; fi
  done
elif owner=$(dpkg-query -S "$(readlink -f "$tmux")" 2>/dev/null | head -n 1 | cut -d: -f1) && [ -n "$owner" ] &&
     [ -f "/usr/share/doc/$owner/copyright" ]; then
  install -m 0644 "/usr/share/doc/$owner/copyright" "$stage/Contents/Resources/licenses/$owner"
fi
for helper in "${helpers[@]}"; do
  install -m 0755 "$helper" "$stage/Contents/MacOS/$(basename "$helper")"
done

for entry in "${terminfo_entries[@]}"; do
  letter=${entry:0:1}
  found=""
  for dir in "${terminfo_search[@]}"; do
    if [ -f "$dir/$letter/$entry" ]; then found="$dir/$letter/$entry"; break; fi
  done
  if [ -z "$found" ]; then echo "assemble-tmux-bundle: no terminfo entry $entry" >&2; exit 1; fi
  install -d -m 0755 "$stage/Contents/Resources/terminfo/$letter"
  install -m 0644 "$found" "$stage/Contents/Resources/terminfo/$letter/$entry"   # copies a link's target
done

# The staged copy, so that it runs with the libraries it carries.
printed=$("$stage/Contents/MacOS/tmux" -V)
version=${printed#tmux }
architecture=$(uname -m)
fingerprint=$("$signer" fingerprint "$key")
digest=$( (cd "$stage" && find Contents -type f | LC_ALL=C sort | xargs sha256sum; echo "$fingerprint") \
  | sha256sum | cut -c1-16)
id="$version-${architecture//_/-}-$digest"   # only letters, digits, "-" and "."
printf '{"id":"%s","version":"%s","architecture":"%s"}\n' "$id" "$version" "$architecture" \
  > "$stage/Contents/Resources/runtime.json"
chmod 0644 "$stage/Contents/Resources/runtime.json"

"$signer" sign "$key" "$stage" local.dravenli.velmarix.tmux
rm -rf "$bundle"
mv "$stage" "$bundle"
trap - EXIT
