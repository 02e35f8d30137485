# Sourced by test_pythons.sh and wheels.sh: the CPython versions the module supports, as the
# classifiers of pyproject.toml list them, and where this machine keeps each.

supported_versions() {
    sed -n 's/^ *"Programming Language :: Python :: \(3\.[0-9][0-9]*\)",$/\1/p' pyproject.toml
}

# The interpreter of one minor version (3.12): pyenv's newest 3.12.N first, then python3.12 on PATH.
# Prints nothing when the machine has none that runs.
find_python() {
    local minor=$1 candidate
    local candidates=()
    # pyenv's root as pyenv tells it, or where pyenv keeps it when the command is not on PATH
    local root=${PYENV_ROOT:-$HOME/.pyenv}
    if command -v pyenv >/dev/null 2>&1; then root=$(pyenv root); fi
    while read -r candidate; do
        candidates+=("$candidate/bin/python$minor")
    done < <(ls -d "$root/versions/$minor".* 2>/dev/null | grep -E "/$minor\.[0-9]+$" | sort -V -r)
    candidate=$(command -v "python$minor" 2>/dev/null) && candidates+=("$candidate")
    for candidate in "${candidates[@]}"; do
        if [ -x "$candidate" ] && [ "$("$candidate" -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null)" = "$minor" ]; then
            echo "$candidate"
            return 0
        fi
    done
    return 0
}

# Each supported version with its interpreter ("3.12 /path/to/python3.12"); a version the machine
# lacks is reported and left out, except under CI=true, where every one must be there.
found_pythons() {
    local minor python missing=0
    for minor in $(supported_versions); do
        python=$(find_python "$minor")
        if [ -n "$python" ]; then
            echo "$minor $python"
        elif [ "${CI:-}" = "true" ]; then
            echo "CPython $minor is required in CI and was not found (pyenv or python$minor on PATH)" >&2
            missing=1
        else
            echo "CPython $minor not found (pyenv or python$minor on PATH): skipped" >&2
        fi
    done
    return $missing
}
