# bash completion for platebench, cornercheck, platereport and plateshard.

_platebench_value() {
    # Completes the value of a platebench option; false when prev takes none.
    local cur=$1 prev=$2
    case $prev in
        --input-mode)
            COMPREPLY=($(compgen -W 'roi frame auto' -- "$cur"))
            ;;
        --plate-det-model | --plate-corner-model | --ppocr-det-model | --ppocr-rec-model)
            _filedir '@(rknn|onnx)'
            ;;
        --dict-region | --ocr-dict)
            _filedir txt
            ;;
        --input-list)
            _filedir csv
            ;;
        --output-dir)
            _filedir -d
            ;;
        --plate-det-thresh)
            COMPREPLY=()
            ;;
        *)
            return 1
            ;;
    esac
    return 0
}

_platebench_options='--input-mode --plate-det-model --plate-corner-model --ppocr-det-model --ppocr-rec-model
    --dict-region --ocr-dict --input-list --output-dir --plate-det-thresh --fail-on-error'

_platebench() {
    local cur prev words cword
    _init_completion || return
    _platebench_value "$cur" "$prev" && return
    COMPREPLY=($(compgen -W "$_platebench_options --help --version" -- "$cur"))
}

_cornercheck() {
    local cur prev words cword
    _init_completion || return
    case $cword in
        1)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W '--version' -- "$cur"))
            else
                _filedir '@(rknn|onnx)'
            fi
            ;;
        2) _filedir '@(jpg|jpeg|png|bmp|JPG|JPEG|PNG|BMP)' ;;
        3) _filedir -d ;;
        *) COMPREPLY=() ;;
    esac
}

_platereport() {
    local cur prev words cword
    _init_completion || return
    case $prev in
        --out)
            _filedir html
            return
            ;;
        --log)
            _filedir log
            return
            ;;
        --models)
            _filedir -d
            return
            ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--out --log --models --help --version' -- "$cur"))
    else
        _filedir -d
    fi
}

_plateshard() {
    local cur prev words cword
    _init_completion || return
    if ((cword == 1)); then
        COMPREPLY=($(compgen -W 'split merge run --help --version' -- "$cur"))
        return
    fi
    case $prev in
        --input-list)
            _filedir csv
            return
            ;;
        --out | --output-dir)
            _filedir -d
            return
            ;;
        --slf | --sshloginfile)
            _filedir
            return
            ;;
        --platebench)
            _filedir
            return
            ;;
        -j | --jobs | --shards | --sshlogin | -S | --ssh)
            COMPREPLY=()
            return
            ;;
    esac
    case ${words[1]} in
        split)
            COMPREPLY=($(compgen -W '--input-list --shards --out --help' -- "$cur"))
            ;;
        merge)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W '--input-list --output-dir --fail-on-error --move --help' -- "$cur"))
            else
                _filedir -d
            fi
            ;;
        run)
            _platebench_value "$cur" "$prev" && return
            COMPREPLY=($(compgen -W "-j --jobs --shards --sshlogin --slf --ssh --platebench $_platebench_options
                --help" -- "$cur"))
            ;;
    esac
}

complete -F _platebench platebench
complete -F _cornercheck cornercheck
complete -F _platereport platereport
complete -F _plateshard plateshard
