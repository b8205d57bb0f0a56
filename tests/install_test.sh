#!/usr/bin/env bash
# The installation into a clean prefix, from a finished build (no build of
# its own): both programs run, the manual page renders with man, and each
# completion script is found and loaded by its shell where it was installed.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() {
  echo "install test: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/orvocli bin/orvo-emulator share/bash-completion/completions/orvocli share/zsh/site-functions/_orvocli \
    share/fish/vendor_completions.d/orvocli.fish share/man/man1/orvocli.1; do
  [ -s "$prefix/$f" ] || fail "$f was not installed"
done
[ -x "$prefix/bin/orvocli" ] && [ -x "$prefix/bin/orvo-emulator" ] || fail "the programs are not executable"

version=$("$prefix/bin/orvocli" --version)
[[ $version == "orvocli "[0-9]* ]] || fail "orvocli --version printed: $version"
"$prefix/bin/orvo-emulator" --help 2>&1 | grep -q '^usage: orvo-emulator --data DIR' || fail "orvo-emulator does not run"

# The manual page: found by name under the prefix and by its file; groff
# renders it without a warning, with every command and every variable.
export HOME=$work/home MANWIDTH=120 LC_ALL=C.UTF-8
mkdir -p "$HOME"
page=$(MANPATH=$prefix/share/man man -P cat orvocli 2>"$work/man.err") || fail "man orvocli: $(cat "$work/man.err")"
[ ! -s "$work/man.err" ] || fail "man orvocli warned: $(cat "$work/man.err")"
[ "$page" = "$(man -P cat -l "$prefix/share/man/man1/orvocli.1" 2>/dev/null)" ] || fail "man -l renders another page"
for want in 'orvocli - console client' 'orvocli size [flags] path...' 'orvocli d list [flags]' 'orvocli help' \
    'ORVO_CONFIG' 'HTTPS_PROXY' 'EXIT STATUS' '~/.orvocli/hashes.db' '--exclude-from file'; do
  grep -qF -- "$want" <<<"$page" || fail "the manual page lacks: $want"
done
warnings=$(groff -man -Tutf8 -ww -z "$prefix/share/man/man1/orvocli.1" 2>&1) || true
[ -z "$warnings" ] || fail "groff: $warnings"

# bash: the script as the bash-completion package would load it.
loaded=$(bash --norc --noprofile -c "source '$prefix/share/bash-completion/completions/orvocli' && complete -p orvocli")
[ "$loaded" = "complete -F _orvocli orvocli" ] || fail "bash: $loaded"
# zsh: compinit finds it on the fpath.
loaded=$(zsh -f -c "fpath=('$prefix/share/zsh/site-functions' \$fpath); autoload -Uz compinit; compinit -u -D;
                    print -r -- \$_comps[orvocli]")
[ "$loaded" = "_orvocli" ] || fail "zsh: $loaded"
# fish: found in the vendor folder of a data folder it is given, for the
# command on the PATH.
offered=$(PATH=$prefix/bin:$PATH XDG_DATA_DIRS=$prefix/share fish -c "complete -C 'orvocli versi'")
[[ $offered == version* ]] || fail "fish: $offered"
echo "install test: passed"
