# Shared by ./run and ./test: install missing Debian packages, then configure and build.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

install_packages() {
  local missing=()
  while read -r pkg; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done < "$ROOT/scripts/packages.txt"
  if ((${#missing[@]})); then
    echo "Installing Debian packages: ${missing[*]}"
    local sudo=""
    [[ $(id -u) -ne 0 ]] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# build <dir> [cmake options...]
build() {
  local dir="$1"; shift
  local launcher=()
  if command -v ccache >/dev/null; then
    # Several checkouts of the tree share one cache.
    export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}

# Every C++ file must be as clang-format (the repository's .clang-format) writes it, and every
# include must follow the library order.
check_sources() {
  local files
  mapfile -t files < <(cd "$ROOT" && git ls-files --cached --others --exclude-standard '*.h' '*.cpp' 2>/dev/null ||
                       find src tests bench fuzz -name '*.h' -o -name '*.cpp')
  if ! (cd "$ROOT" && clang-format --dry-run -Werror "${files[@]}"); then
    echo "Unformatted C++ above; run: clang-format -i FILE..." >&2
    return 1
  fi
  "$ROOT/scripts/check_layers.sh" "$ROOT"
}
