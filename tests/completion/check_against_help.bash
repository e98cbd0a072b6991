#!/usr/bin/env bash
# Checks that what kvdbx offers is said everywhere it is listed: every command of the program's
# help (its "Commands:" list) is in the usage lines (and so in the manual page's synopsis, which
# help2man writes from them), in the completion's command list and in the README's commands; and
# every option of the help's option table is completed for each command it belongs to (for
# none: before any command), is named in the usage lines of each of its commands (but for the
# space options, which the usage shows as [OPTIONS]) and in the README.
#
#   check_against_help.bash COMPLETION_FILE KVDBX README [MAN_PAGE]
set -u
completion=$1 kvdbx=$2 readme=$3 man=${4:-}
source "$completion" || exit 1
# compopt works only while bash itself runs a completion.
compopt() { :; }

failed=0
fail() {
  printf 'FAILED: %s\n' "$*"
  failed=1
}

# The completion's replies for "kvdbx WORD...", one a line.
completed() {
  COMP_WORDS=(kvdbx "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _kvdbx
  printf '%s\n' "${COMPREPLY[@]}"
}

help=$("$kvdbx" --help) || {
  fail "kvdbx --help"
  exit 1
}
# The usage lines: up to the first empty line.
usage=$(sed -n '1,/^$/p' <<<"$help")
# The commands: the first word of each line of the "Commands:" list.
commands=$(sed -n '/^Commands:$/,/^[^ ]/{/^  [a-z]/{s/^  \([a-z]*\).*/\1/;p}}' <<<"$help" | LC_ALL=C sort)
[[ $(wc -l <<<"$commands") -ge 10 ]] || fail "too few commands read from the help: $commands"

want=$(LC_ALL=C sort <<<"$commands")
got=$(completed "" | LC_ALL=C sort)
[[ $got == "$want" ]] || fail "completed commands '${got//$'\n'/ }', the help's '${want//$'\n'/ }'"

man_synopsis=
if [[ -n $man ]]; then
  # The synopsis without troff's font changes and escapes.
  man_synopsis=$(sed -n '/^\.SH SYNOPSIS/,/^\.SH /p' "$man" | sed -e 's/\\f[A-Z]//g' -e 's/\\[,\/]//g' -e 's/\\-/-/g')
  [[ -n $man_synopsis ]] || fail "no SYNOPSIS in $man"
fi

# The usage lines of one command, from its name on: "kvdbx [OPTIONS] CMD ..." (several commands
# may share a line, "CMD ... | CMD ...").
usage_of() {
  sed -e 's/ | \([a-z]\)/\nkvdbx [OPTIONS] \1/g' <<<"$usage" |
    sed -n "s/.*kvdbx \[OPTIONS\] \($1\)\( \|$\)/\1\2/p"
}

# Whether the README names the option or the command as a word of its own.
in_readme() {
  grep -qE -- "(^|[^-a-z0-9])$1([^-a-z0-9]|$)" "$readme"
}

for command in $commands; do
  [[ $command == help ]] && continue
  [[ -n $(usage_of "$command") ]] || fail "no usage line for $command"
  grep -q "\`$command[ \`]" "$readme" || fail "$command is not in the README's commands"
  if [[ -n $man ]]; then
    grep -Eq "(OPTIONS\] | \| )$command( |$)" <<<"$man_synopsis" ||
      fail "$command is not in the manual page's synopsis"
  fi
done

# The options: "  [ALIAS, ]NAME[ VALUE][ (COMMAND, ...)]" at the start of each entry.
space_options=" --link --link-password "
checked=0
while IFS= read -r line; do
  # The entry's name part ends where its text begins, after two spaces or at the line's end.
  entry=${line#  }
  entry=${entry%%  *}
  belongs=
  if [[ $entry == *"("*")"* ]]; then
    belongs=${entry#*(}
    belongs=${belongs%%)*}
    belongs=${belongs//,/}
  fi
  entry=${entry%% (*}
  forms=()
  if [[ $entry == *", "* ]]; then
    forms+=("${entry%%, *}")
    entry=${entry#*, }
  fi
  forms+=("${entry%% *}")
  named=
  for form in "${forms[@]}"; do in_readme "$form" && named=1; done
  [[ -n $named ]] || fail "${forms[*]} is not in the README"
  for form in "${forms[@]}"; do
    checked=$((checked + 1))
    if [[ -z $belongs ]]; then
      completed "-" | grep -qx -- "$form" || fail "$form is not completed before a command"
      continue
    fi
    for command in $belongs; do
      completed "$command" "-" | grep -qx -- "$form" || fail "$form is not completed for $command"
    done
  done
  [[ -z $belongs || $space_options == *" ${forms[-1]} "* ]] && continue
  for command in $belongs; do
    shown=
    for form in "${forms[@]}"; do
      # A whole word of the command's usage lines, also inside [...] or a|b.
      usage_of "$command" | tr '[]|' '   ' | grep -qw -- "$form" && shown=1
    done
    [[ -n $shown ]] || fail "${forms[*]} is not in the usage of $command"
  done
done < <(sed -n '/^Options/,/^$/{/^  -/p}' <<<"$help")
[[ $checked -ge 30 ]] || fail "too few options read from the help: $checked"

if [[ $failed -ne 0 ]]; then exit 1; fi
echo "kvdbx help, usage, completion, README and manual page: every command and option"
