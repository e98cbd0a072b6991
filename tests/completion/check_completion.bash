#!/usr/bin/env bash
# Checks the bash completion of kvdbx (tools/completion/kvdbx.bash) by calling its function the
# way bash does: COMP_WORDS and COMP_CWORD as bash splits a command line, COMPREPLY read back.
#
#   check_completion.bash COMPLETION_FILE
set -u
source "$1" || exit 1
# compopt works only while bash itself runs a completion.
compopt() { :; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/kvdbx-completion.XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
touch "$dir/settings.json" "$dir/second file.json" "$dir/out.bin"

failed=0
# expect WANT WORD...: completes the last WORD of "kvdbx WORD..." and compares the sorted
# replies, one a line, with WANT.
expect() {
  local want=$1
  shift
  COMP_WORDS=(kvdbx "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _kvdbx
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort)
  [[ ${#COMPREPLY[@]} -eq 0 ]] && got=
  if [[ $got != "$want" ]]; then
    printf 'FAILED: kvdbx %s\n  want: %s\n  got:  %s\n' "$*" "${want//$'\n'/ }" "${got//$'\n'/ }"
    failed=1
  fi
}
nl=$'\n'

expect "check${nl}cp${nl}get${nl}help${nl}link${nl}login${nl}logout${nl}ls${nl}mkdir${nl}mv${nl}put${nl}rm${nl}search${nl}shared${nl}stat${nl}thumb${nl}watch" ""
expect "-1" ls -1
expect "--json" stat /x --j
expect "--recursive" watch /x --rec
expect "-R" watch /x -R
expect "$dir/out.bin" get /x --output "$dir/o"
expect "--autorename" put --a
expect "--chunk-size" put --ch
expect "--transfers" put --tr
expect "-r" rm -r
expect "$dir/out.bin" put "$dir/ou"
expect "get" g
expect "link${nl}login${nl}logout${nl}ls" l
expect "login${nl}logout" lo
expect "--app-key" login --app
expect "--files${nl}--fixtures${nl}--folders" shared --f
expect "" --link ""
expect "--link${nl}--link-password" stat --lin
expect "" login --app-key ""
expect "" ls --app
expect "search${nl}shared${nl}stat" --settings "$dir/settings.json" s
expect "--type" search cat --ty
expect "--size" thumb /a.jpg --si
expect "audio${nl}document${nl}folder${nl}image${nl}others${nl}paper${nl}pdf${nl}presentation${nl}spreadsheet${nl}video" search cat --type ""
expect "video" search cat --type v
expect "image,video" search cat --type image,v
expect "256x256" thumb /a.jpg --size 25
expect "png" thumb /a.jpg --format p
expect "" search cat --max ""
expect "stat" --timeout 5 st
expect "stat" --settings = "$dir/settings.json" st
expect "search${nl}shared${nl}stat" help s
expect "" stat /x ""
expect "" get /Photos/a.jpg ""
expect "--json" ls --j
expect "-R" ls /x -h -R
expect "-o" get /x -o
expect "" stat -o
expect "--ca-file" --ca-file x ls --d --c
expect "--demo" --d
expect "--max-wait" --max
expect "--retries" stat /x --re
expect "--version" --vers
expect "$dir/second file.json${nl}$dir/settings.json" --settings "$dir/s"
expect "$dir/second file.json${nl}$dir/settings.json" --settings = "$dir/s"
expect "--settings=$dir/second file.json${nl}--settings=$dir/settings.json" "--settings=$dir/s"
expect "$dir/out.bin" get /x -o "$dir/o"
expect "$dir/out.bin" --ca-file "$dir/o"
expect "$dir/out.bin" --fixtures "$dir/o"
expect "" --timeout ""
expect "" --retries ""
expect "" --max-wait ""
expect "" --stall ""
expect "--stall" get /x --st
expect "--continue" get /x --co
expect "-c" get /x -c
expect "" -- -
expect "" ls -- -

if [[ $failed -ne 0 ]]; then exit 1; fi
echo "kvdbx completion: all cases pass"
