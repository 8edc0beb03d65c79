#!/usr/bin/env bash
# Builds the Debian package, installs it on this machine and sends one request
# through the installed /usr/bin/deskhand, checking the exact answer; checks
# that the GNOME Shell extension is where GNOME Shell looks for it.
set -euo pipefail
cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/.."
say() { echo "check-package: $*" >&2; }

deb=$(scripts/package.sh)
say "installing $deb"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$(readlink -f "$deb")" >&2

# Input stays open until the answer is in: at the end of its input deskhand
# exits at once and abandons what is still running.
# Bash forgets a coprocess's PID and descriptors once it has ended, which
# deskhand may do as soon as it reads the stop: keep them first.
coproc DH { exec /usr/bin/deskhand 2>/dev/null; }
dh_pid=$DH_PID
exec {to_dh}>&"${DH[1]}" {from_dh}<&"${DH[0]}"
printf '%s\n' '{"id":1,"signal":-1,"cmd":{"commandText":"AreWeAwake"}}' >&"$to_dh"
IFS= read -r -t 10 answer <&"$from_dh" || answer=""
printf '%s\n' '{"id":2,"signal":1}' >&"$to_dh"
wait "$dh_pid" || true
exec {to_dh}>&- {from_dh}<&-
expected='{"data":{"responseText":"AreWeAwake","value":true},"id":1}'
if [[ $answer != "$expected" ]]; then
  say "installed deskhand answered '$answer', expected '$expected'"
  exit 1
fi
say "installed deskhand answers AreWeAwake"

extension=/usr/share/gnome-shell/extensions/deskhand@deskhand.github.io
for file in metadata.json extension.js; do
  if [[ ! -s $extension/$file ]]; then
    say "the package did not install $extension/$file"
    exit 1
  fi
done
say "the GNOME Shell extension is installed in $extension"

desktop_file=/usr/share/applications/deskhand.desktop
if ! grep -qx "Exec=/usr/bin/deskhand" "$desktop_file" 2>/dev/null ||
  ! grep -qx "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input" "$desktop_file"; then
  say "the package did not install $desktop_file authorising /usr/bin/deskhand for KWin"
  exit 1
fi
say "KWin's authorisation is installed in $desktop_file"
