# bash completion for proxychecker-cli

_proxychecker_cli() {
  local cur prev
  COMPREPLY=()
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}

  case $prev in
    --mode)
      COMPREPLY=($(compgen -W 'port internal public judge' -- "$cur"))
      return ;;
    --protocol)
      COMPREPLY=($(compgen -W 'http socks4 socks5 auto' -- "$cur"))
      return ;;
    --format)
      COMPREPLY=($(compgen -W 'plain csv jsonl' -- "$cur"))
      return ;;
    --providers)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -X '!*.xml' -- "$cur") $(compgen -d -- "$cur"))
      return ;;
    --list)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -- "$cur"))
      [[ -z $cur || $cur == - ]] && COMPREPLY+=(-)
      return ;;
    --slot | --ca-file | --output)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
    --url | --check-site | --judge)
      [[ -z $cur ]] && COMPREPLY=(http://)
      return ;;
    --port-timeout | --read-timeout | --threads | --server-address | --expect | --serve-judge | --country)
      return ;;
  esac

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '--providers --list --url --mode --protocol --check-credentials
      --port-timeout --read-timeout --threads --check-site --expect --insecure --ca-file
      --no-direct-check --judge --country --serve-judge --server-address --slot --no-slot --format --all --output --help' -- "$cur"))
  fi
}
complete -F _proxychecker_cli proxychecker-cli
