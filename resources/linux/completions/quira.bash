# bash completion for quira
_quira()
{
    local cur prev command
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    command=${COMP_WORDS[1]}
    if [ "$COMP_CWORD" -eq 1 ]; then
        COMPREPLY=($(compgen -W "status answer report categories help --open-dashboard --score-now --test-write --restore --test-sync --test-pull" -- "$cur"))
        return
    fi
    case $command in
        status) COMPREPLY=($(compgen -W "--json --help" -- "$cur")) ;;
        report)
            case $prev in
                --from|--to) COMPREPLY=() ;;
                *) COMPREPLY=($(compgen -W "--day --week --month --from --to --csv --json --help" -- "$cur")) ;;
            esac ;;
        categories) COMPREPLY=($(compgen -W "--json --help" -- "$cur")) ;;
        help) [ "$COMP_CWORD" -eq 2 ] && COMPREPLY=($(compgen -W "status answer report categories" -- "$cur")) ;;
        answer)
            case $prev in
                --note|--at|--date) COMPREPLY=() ;;
                *)
                    if [[ $cur == -* ]]; then
                        COMPREPLY=($(compgen -W "--note --at --date --help" -- "$cur"))
                    else
                        # The category ids of the data file, as quira lists them.
                        local IFS=$'\n'
                        COMPREPLY=($(compgen -W "$(quira categories 2>/dev/null | cut -f1)" -- "$cur"))
                    fi ;;
            esac ;;
        --restore) COMPREPLY=($(compgen -f -- "$cur")) ;;
    esac
}
complete -F _quira quira
