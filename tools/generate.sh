#!/bin/sh
# Rebuilds the asset generators in a temporary directory and rewrites
# resources/initial.jpg, resources/mainicon.ico and Bilder/See_*.jpg.
set -eu

tools_dir=$(cd "$(dirname "$0")" && pwd)
root_dir=$(dirname "$tools_dir")
build_dir=$(mktemp -d "${TMPDIR:-/tmp}/helmo-tools.XXXXXX")
trap 'rm -rf "$build_dir"' EXIT

cmake -S "$tools_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" --parallel >/dev/null

"$build_dir/make_pictures" "$root_dir"
"$build_dir/make_icon" "$root_dir"
