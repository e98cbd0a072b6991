# bash completion for kvdbx, the command-line host of the kvdbx library.
#
# Installed as share/bash-completion/completions/kvdbx, where bash-completion loads it the first
# time kvdbx is completed; without bash-completion, `source` it from ~/.bashrc. It uses
# bash-completion's _filedir when that is there and bash's own file completion otherwise.
#
# Commands and options are completed; FILE arguments (--settings, --fixtures, --ca-file, -o,
# --output) complete as local file names, as does put's LOCAL. PATH arguments name entries in
# the Dropbox and are not completed: that would need a request to the service.

_kvdbx_files() {
  if declare -F _filedir >/dev/null 2>&1; then
    _filedir
  else
    compopt -o filenames 2>/dev/null
    local IFS=$'\n'
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}

_kvdbx() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  local commands="ls stat link check get watch search thumb login logout shared help put mkdir rm mv
    cp"
  local global_options="--settings --fixtures --demo --ca-file --timeout --stall --retries --max-wait
    --team --namespace --help --version"
  local value_options="--settings --fixtures --ca-file --timeout --stall --retries --max-wait -o
    --output --app-key --type --max --size --format --namespace --link --link-password --chunk-size --transfers"
  COMPREPLY=()

  # --option=VALUE: with '=' in COMP_WORDBREAKS (bash's default) the option, "=" and the value
  # are separate words; without it they are one.
  local prefix=
  if [[ $cur == = && $prev == -* ]]; then
    cur=
  elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  elif [[ $cur == --*=* ]]; then
    prev=${cur%%=*}
    prefix=$prev=
    cur=${cur#*=}
  fi

  # The command: the first word that is neither an option nor an option's value; options may
  # come before and after it, up to a "--".
  local command= command_at=0 after_dashes= i word
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ -z $after_dashes ]]; then
      case $word in
        --)
          after_dashes=1
          continue
          ;;
        =)
          ((i++))  # the value of --option=VALUE
          continue
          ;;
        -*)
          if [[ " $value_options " == *" $word "* && ${COMP_WORDS[i + 1]} != = ]]; then
            ((i++))  # its value
          fi
          continue
          ;;
      esac
    fi
    if [[ -z $command ]]; then
      command=$word
      command_at=$i
    fi
  done

  case $prev in
    --settings | --fixtures | --ca-file | -o | --output)
      if [[ -z $prefix ]]; then
        _kvdbx_files
      else
        local IFS=$'\n' n
        COMPREPLY=($(compgen -f -- "$cur"))
        for n in "${!COMPREPLY[@]}"; do COMPREPLY[n]=$prefix${COMPREPLY[n]}; done
      fi
      return 0
      ;;
    --timeout | --stall | --retries | --max-wait | --app-key | --max | --namespace | --link | --link-password | --chunk-size | --transfers)
      return 0  # a number, a size, the app key, an id, a link or its password
      ;;
    --type)
      # Categories separated by commas: the one being typed is completed after the others.
      local done=
      [[ $cur == *,* ]] && done=${cur%,*},
      local IFS=$'\n'
      COMPREPLY=($(compgen -P "$prefix$done" -W "image${IFS}document${IFS}pdf${IFS}spreadsheet${IFS}presentation${IFS}audio${IFS}video${IFS}folder${IFS}paper${IFS}others" -- "${cur##*,}"))
      return 0
      ;;
    --size)
      COMPREPLY=($(compgen -P "$prefix" -W "32x32 64x64 128x128 256x256 480x320 640x480 960x640 1024x768 2048x1536" -- "$cur"))
      return 0
      ;;
    --format)
      COMPREPLY=($(compgen -P "$prefix" -W "jpeg png webp" -- "$cur"))
      return 0
      ;;
  esac

  if [[ $cur == -* && -z $after_dashes ]]; then
    local options=$global_options
    case $command in
      ls) options+=" --json -R --recursive -l --long -1 -h --human-readable --link --link-password" ;;
      stat) options+=" --json --link --link-password" ;;
      get) options+=" -o --output -c --continue --link --link-password -R --recursive --transfers" ;;
      watch) options+=" -R --recursive" ;;
      search) options+=" --type --max -l --long --json" ;;
      thumb) options+=" --size --format -o --output" ;;
      shared) options+=" --files --folders --json" ;;
      login) options+=" --app-key" ;;
      put) options+=" --overwrite --autorename --chunk-size -R --recursive --transfers" ;;
      mkdir) options+=" -p --parents" ;;
      rm) options+=" -r" ;;
    esac
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  elif [[ -z $command ]] || { [[ $command == help ]] && ((command_at == COMP_CWORD - 1)); }; then
    COMPREPLY=($(compgen -W "$commands" -- "$cur"))
  elif [[ $command == put ]] && ((command_at == COMP_CWORD - 1)); then
    _kvdbx_files  # LOCAL, a file on this machine
  fi
  return 0
}

complete -F _kvdbx kvdbx
