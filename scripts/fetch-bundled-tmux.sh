#!/usr/bin/env bash
# Fetches the tmux the helper bundle carries from Debian 12's backports and
# unpacks it, never installing it on this system:
#   fetch-bundled-tmux.sh <apt-folder> <output-folder> <version>
# <apt-folder> is the private apt configuration scripts/setup.sh prepares
# (its apt.conf names Debian 12 and its backports suite and nothing else
# here uses it). The output holds MacOS/tmux and, in Frameworks, the shared
# libraries tmux needs that this system lacks, with their licence notices in
# licenses; tmux finds them through its
# run path, relative to itself, so the pair can move together. tmux 3.4
# brought OSC 8 hyperlinks; Debian 12's own tmux is 3.3a.
set -euo pipefail
apt_folder=$1 output=$2 version=$3

if [ ! -f "$apt_folder/apt.conf" ]; then
  echo "fetch-bundled-tmux: no apt configuration in $apt_folder; run scripts/setup.sh" >&2
  exit 1
fi
for tool in apt-get dpkg-deb dpkg-query patchelf ldd; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "fetch-bundled-tmux: $tool is missing; run scripts/setup.sh" >&2
    exit 1
  fi
done
export APT_CONFIG=$apt_folder/apt.conf

work=$(mktemp -d "${TMPDIR:-/tmp}/velmar-tmux-XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"   # apt's download user writes here

download() {  # package [release]
  local spec=$1
  [ $# -gt 1 ] && spec="$1/$2"
  (cd "$work" && apt-get download -qq "$spec" >/dev/null 2>"$work/apt.log") || {
    cat "$work/apt.log" >&2
    echo "fetch-bundled-tmux: cannot download $spec (is the network reachable? run scripts/setup.sh)" >&2
    exit 1
  }
}

download tmux bookworm-backports
deb=$(ls "$work"/tmux_*.deb)
mkdir -p "$work/tmux"
dpkg-deb -x "$deb" "$work/tmux"

stage="$work/out"
install -d -m 0755 "$stage/MacOS" "$stage/Frameworks"
install -m 0755 "$work/tmux/usr/bin/tmux" "$stage/MacOS/tmux"

# The libraries of the packages it depends on that are not installed here.
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed -e 's/([^)]*)//g' -e 's/|.*//' -e 's/[[:space:]]//g')
for package in $depends; do
  [ -n "$package" ] || continue
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then continue; fi
  download "$package"
  mkdir -p "$work/lib-$package"
  dpkg-deb -x "$work/${package}"_*.deb "$work/lib-$package"
done
missing=$(ldd "$stage/MacOS/tmux" | awk '$2 == "=>" && $3 == "not" { print $1 }')
for library in $missing; do
  found=$(find "$work" -path "$work/out" -prune -o -name "$library" -print | head -n 1)
  if [ -z "$found" ]; then
    echo "fetch-bundled-tmux: no package here provides $library" >&2
    exit 1
  fi
  install -m 0644 "$(readlink -f "$found")" "$stage/Frameworks/$library"
done
if [ -n "$missing" ]; then patchelf --set-rpath '$ORIGIN/../Frameworks' "$stage/MacOS/tmux"; fi

# The licence notices of what is carried: tmux's and those of the packages
# whose libraries came along, as Debian ships them.
install -d -m 0755 "$stage/licenses"
notice() {  # name folder-of-an-unpacked-package
  local file="$2/usr/share/doc/$1/copyright"
  if [ ! -f "$file" ]; then
    echo "fetch-bundled-tmux: $1 has no copyright file" >&2
    exit 1
  fi
  install -m 0644 "$file" "$stage/licenses/$1"
}
notice tmux "$work/tmux"
for library in $missing; do
  owner=$(find "$work" -path "$work/out" -prune -o -name "$library" -print | head -n 1)
  package=${owner#"$work"/lib-}
  package=${package%%/*}
  notice "$package" "$work/lib-$package"
done

printed=$(env -u LD_LIBRARY_PATH "$stage/MacOS/tmux" -V)
if [ "$printed" != "tmux $version" ]; then
  echo "fetch-bundled-tmux: expected tmux $version, the package gave \"$printed\"" >&2
  exit 1
fi

rm -rf "$output"
mkdir -p "$(dirname "$output")"
mv "$stage" "$output"
