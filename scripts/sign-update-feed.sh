#!/usr/bin/env bash
# Signs an update feed for release: writes <feed>.sig, the Base64 of the
# Ed25519 signature over the feed's exact bytes. The private key stays with
# the release manager; it is never in the repository.
#   scripts/sign-update-feed.sh <private-key.pem> <feed.json>
# The Base64 public key for VELMAR_UPDATE_PUBLIC_KEYS:
#   openssl pkey -in <private-key.pem> -pubout -outform DER | tail -c 32 | base64
set -euo pipefail
if [[ $# -ne 2 ]]; then
  echo "usage: $0 <private-key.pem> <feed.json>" >&2
  exit 2
fi
key=$1
feed=$2
signature=$(openssl pkeyutl -sign -rawin -inkey "$key" -in "$feed" | openssl base64 -A)
printf '%s\n' "$signature" > "$feed.sig.tmp"
mv -f "$feed.sig.tmp" "$feed.sig"
