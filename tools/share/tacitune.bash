# bash completion for tacitune

# Module files (.so, .ax, .dll in any case) and directories, for MODULE and
# --module.
_tacitune_modules() {
  local file
  COMPREPLY=()
  while IFS= read -r file; do
    if [[ -d $file ]]; then
      COMPREPLY+=("$file")
    else
      case ${file,,} in
        *.so | *.ax | *.dll) COMPREPLY+=("$file") ;;
      esac
    fi
  done < <(compgen -f -- "$1")
}

_tacitune() {
  local cur prev command
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD - 1]}
  local commands="register unregister list inspect render check help version"
  if [[ $COMP_CWORD -eq 1 ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$commands --help --version" -- "$cur")
    return
  fi
  command=${COMP_WORDS[1]}
  case $command in
    render)
      case $prev in
        -o | --output) mapfile -t COMPREPLY < <(compgen -f -- "$cur"); return ;;
        --module) _tacitune_modules "$cur"; return ;;
        -s | --seconds | --clsid) COMPREPLY=(); return ;;
      esac
      mapfile -t COMPREPLY < <(compgen -W "-o --output --null -s --seconds --realtime --module --clsid -q --quiet --keep-partial --in-place --progress --no-progress --help" -- "$cur")
      ;;
    check)
      case $prev in
        --junit | --expect) mapfile -t COMPREPLY < <(compgen -f -- "$cur"); return ;;
        --fatal) mapfile -t COMPREPLY < <(compgen -W "critical warning" -- "$cur"); return ;;
        --only)
          mapfile -t COMPREPLY < <(compgen -W "module objects filter pins stream peer leaks" -- "$cur")
          return
          ;;
        --clsid | --timeout) COMPREPLY=(); return ;;
      esac
      if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "--clsid --json --junit --only --fatal --expect --timeout -v --verbose --list --help" -- "$cur")
      else
        _tacitune_modules "$cur"
      fi
      ;;
    register | unregister)
      if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "--help" -- "$cur")
      else
        _tacitune_modules "$cur"
      fi
      ;;
    inspect)
      if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "--json --help" -- "$cur")
      else
        _tacitune_modules "$cur"
      fi
      ;;
    list)
      case $prev in
        --type)
          mapfile -t COMPREPLY < <(compgen -W "MEDIATYPE_Audio/MEDIASUBTYPE_PCM MEDIATYPE_Audio/MEDIASUBTYPE_IEEE_FLOAT MEDIATYPE_Audio/* MEDIATYPE_Video/* MEDIATYPE_Stream/* */MEDIASUBTYPE_PCM" -- "$cur")
          return
          ;;
        --min-merit)
          mapfile -t COMPREPLY < <(compgen -W "MERIT_PREFERRED MERIT_NORMAL MERIT_UNLIKELY MERIT_DO_NOT_USE MERIT_HW_COMPRESSOR MERIT_SW_COMPRESSOR" -- "$cur")
          return
          ;;
      esac
      mapfile -t COMPREPLY < <(compgen -W "--json --type --min-merit --help" -- "$cur")
      ;;
    help) [[ $COMP_CWORD -eq 2 ]] && mapfile -t COMPREPLY < <(compgen -W "$commands types" -- "$cur") ;;
    *) COMPREPLY=() ;;
  esac
}
complete -o filenames -F _tacitune tacitune
