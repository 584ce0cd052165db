#!/usr/bin/env bash
# Installs Tessel for one user, or removes it again, with no root needed:
#
#   scripts/install.sh install   PREFIX BUILD   (make install)
#   scripts/install.sh uninstall PREFIX         (make uninstall)
#
# What goes where, under PREFIX (by default ~/.local):
#   lib/tessel/tessel                  the program, in a folder of its own that
#                                      you own, so the updater can replace it
#   lib/tessel/web-extensions/         the module its web process loads
#   bin/tessel                         a link to it, for starting from a terminal
#   share/applications/com.fernwick.tessel.desktop
#                                      the launcher's entry
#   share/icons/hicolor/<N>x<N>/apps/com.fernwick.tessel.png
#                                      the icon, drawn at each size
# Tessel's own data (settings, keys, notes) is never touched by either step.
set -euo pipefail

ID=com.fernwick.tessel
SIZES=(16 24 32 48 64 128 256 512)
# The class every Tessel window carries (src/shell/identity.cpp), so the
# launcher groups the windows under this entry.
WM_CLASS=Tessel

fail() {
  echo "$*" >&2
  exit 1
}

action=${1:-}
prefix=${2:-}
[[ "$action" == install || "$action" == uninstall ]] || fail "usage: $0 install PREFIX BUILD | uninstall PREFIX"
[[ -n "$prefix" ]] || fail "Give the folder to install into (PREFIX), for example ~/.local."
[[ "$prefix" == /* ]] || prefix="$PWD/$prefix"
prefix=${prefix%/}
# The desktop entry names the program by its path; keep that path plain.
if [[ "$prefix" =~ [\"\`\$\\%[:cntrl:]] ]]; then
  fail "The install folder \"$prefix\" holds a quote, backslash, dollar, percent or control character, which a desktop entry cannot name; choose another PREFIX."
fi

libdir="$prefix/lib/tessel"
program="$libdir/tessel"
extensions="$libdir/web-extensions"
module=libtessel_web_extension.so
link="$prefix/bin/tessel"
entry="$prefix/share/applications/$ID.desktop"
icons="$prefix/share/icons/hicolor"

# Removes a folder and then each empty parent, stopping at PREFIX.
prune_up() {
  local dir="$1"
  while [[ "$dir" == "$prefix"/* && -d "$dir" ]]; do
    rmdir "$dir" 2>/dev/null || return 0
    dir=$(dirname "$dir")
  done
}

uninstall() {
  rm -f "$entry"
  for n in "${SIZES[@]}"; do rm -f "$icons/${n}x${n}/apps/$ID.png"; done
  # The link only when it is ours.
  if [[ -L "$link" && "$(readlink "$link")" == "../lib/tessel/tessel" ]]; then rm -f "$link"; fi
  rm -f "$program" "$extensions/$module"
  find "$extensions" -maxdepth 1 -name ".$module.*" -type f -delete 2>/dev/null || true
  prune_up "$extensions"
  # An update cut short by a crash leaves its temporary files beside the program.
  find "$libdir" -maxdepth 1 -name '.tessel-update-*' -type f -delete 2>/dev/null || true
  prune_up "$libdir"
  prune_up "$(dirname "$link")"
  prune_up "$(dirname "$entry")"
  for n in "${SIZES[@]}"; do prune_up "$icons/${n}x${n}/apps"; done
}

if [[ "$action" == uninstall ]]; then
  uninstall
  echo "Tessel is removed from $prefix. Your notes, settings and keys are kept (see the README's \"Where things live\")."
  exit 0
fi

build=${3:-build}
app="$build/src/app/tessel"
icon_tool="$build/tools/tessel-icons"
[[ -x "$app" ]] || fail "No built program at $app: run make first."
[[ -x "$icon_tool" ]] || fail "No icon writer at $icon_tool: run make first."
[[ -f "$build/src/app/web-extensions/$module" ]] || fail "No web process module at $build/src/app/web-extensions/$module: run make first."
if [[ -e "$link" && ! -L "$link" ]]; then
  fail "$link is already there and is not Tessel's link; move it away first."
fi

mkdir -p "$libdir" "$extensions" "$(dirname "$link")" "$(dirname "$entry")" "$icons"
# A copy beside the old program renamed over it: a running Tessel keeps its
# own copy, and the folder never holds half a program.
tmp=$(mktemp "$libdir/.tessel-install-XXXXXX")
tmp_entry=""
tmp_module=$(mktemp "$extensions/.$module.XXXXXX")
trap 'rm -f "$tmp" "$tmp_entry" "$tmp_module"' EXIT
install -m 0644 "$build/src/app/web-extensions/$module" "$tmp_module"
mv -f "$tmp_module" "$extensions/$module"
install -m 0755 "$app" "$tmp"
mv -f "$tmp" "$program"
ln -sfn ../lib/tessel/tessel "$link"
"$icon_tool" "$icons"

exec_path="$program"
[[ "$program" == *" "* ]] && exec_path="\"$program\""
tmp_entry=$(mktemp "$(dirname "$entry")/.$ID.XXXXXX")
cat >"$tmp_entry" <<EOF
[Desktop Entry]
Type=Application
Name=Tessel
GenericName=Study Workspace
Comment=Canvas, your timetable, notes, flashcards and Pim, your study assistant, in one workspace
Keywords=study;university;notes;flashcards;timetable;canvas;
Categories=Education;
Exec=$exec_path
TryExec=$program
Icon=$ID
Terminal=false
StartupNotify=true
StartupWMClass=$WM_CLASS
EOF
chmod 0644 "$tmp_entry"
mv -f "$tmp_entry" "$entry"

echo "Tessel is installed in $libdir, with its entry in $(dirname "$entry")."
case ":${XDG_DATA_HOME:-$HOME/.local/share}:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}:" in
  *":$prefix/share:"*) ;;
  *) echo "Note: $prefix/share is not among the folders your desktop reads entries from (XDG_DATA_HOME, XDG_DATA_DIRS), so the launcher will not list Tessel until it is." ;;
esac
