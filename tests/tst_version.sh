#!/usr/bin/env bash
# Every version that Debian writes into debian/changelog configures: a tree
# whose changelog's first entry has the version of a row is configured, and
# its manual page and its AppStream metadata name the release's own version,
# the row's upstream version, without epoch, Debian revision or the suffix of
# Debian's rebuild. A build daemon's binary-only rebuild, an entry on top of
# the release's, changes neither the version nor the date that they name.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# Each row: the changelog's version, the version of the release, and the
# version of a binary-only rebuild on top of it, if any.
rows=(
    '1.0|1.0'
    '1.0-1|1.0'
    '1:1.0|1.0'
    '1.0+b1|1.0'
    '1.0+nmu1|1.0'
    '1.0+deb12u1|1.0'
    '1.0~bpo12+1|1.0'
    '2:2.3.1-4+deb12u2+b1|2.3.1'
    '2.3.1-4~bpo12+1|2.3.1'
    '1.1~rc1-1|1.1~rc1'
    '1.0|1.0|1.0+b1'
    '2.3.1-4|2.3.1|2.3.1-4+b2'
)
trailer=$(grep -m 1 -E '^ -- ' "$root/debian/changelog")
release_date=$(date -u -d "${trailer##*>  }" +%F)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A tree of the checkout's files in which only debian/changelog is the row's:
# links to everything else.
make_tree() {
    local tree=$1 version=$2 rebuild=$3 entry
    mkdir -p "$tree/debian"
    for entry in "$root"/* "$root"/.[!.]*; do
        case ${entry##*/} in debian | build* | .git) continue ;; esac
        ln -s "$entry" "$tree/"
    done
    for entry in "$root"/debian/*; do
        [ "${entry##*/}" = changelog ] || ln -s "$entry" "$tree/debian/"
    done
    {
        if [ -n "$rebuild" ]; then
            echo "helmo ($rebuild) unstable; urgency=low, binary-only=yes"
            echo
            echo "  * Binary-only non-maintainer upload for amd64; no source changes."
            echo
            echo " -- Build Daemon <buildd@example.org>  Mon, 01 Mar 2027 12:00:00 +0000"
            echo
        fi
        echo "helmo ($version) unstable; urgency=medium"
        echo
        echo "  * A release of this version."
        echo
        echo "$trailer"
    } >"$tree/debian/changelog"
}

# Configures a row's tree; prints what is wrong with it, nothing if nothing.
check_row() {
    local version=$1 release=$2 rebuild=$3 tree=$4 page metainfo escaped
    make_tree "$tree" "$version" "$rebuild"
    if ! cmake -S "$tree" -B "$tree/build" -DHELMO_BUILD_TESTS=OFF >"$tree/configure.log" 2>&1; then
        echo "the configure step failed:"
        tail -n 5 "$tree/configure.log"
        return
    fi
    escaped=$(sed 's/[.+~]/\\&/g' <<<"$release")
    page=$(head -n 1 "$tree/build/packaging/helmo.1")
    grep -q -E "^\.TH HELMO 1 \"[A-Z][a-z]+ [0-9]{4}\" \"helmo $escaped\" " <<<"$page" ||
        echo "the manual page names another version: $page"
    metainfo=$(grep -E '<release ' "$tree/build/packaging/org.example.helmo.metainfo.xml")
    grep -q -E "<release version=\"$escaped\" date=\"$release_date\"" <<<"$metainfo" ||
        echo "the metainfo names another version or date: $metainfo"
}

# The rows side by side: each configure step takes seconds.
for i in "${!rows[@]}"; do
    IFS='|' read -r version release rebuild <<<"${rows[i]}"
    check_row "$version" "$release" "$rebuild" "$work/$i" >"$work/$i.verdict" 2>&1 &
done
wait

failed=0
for i in "${!rows[@]}"; do
    IFS='|' read -r version release rebuild <<<"${rows[i]}"
    [ -z "$rebuild" ] || version="$rebuild on $version"
    if [ -s "$work/$i.verdict" ]; then
        echo "FAIL: $version:" >&2
        sed 's/^/    /' "$work/$i.verdict" >&2
        failed=1
    else
        echo "ok: $version names the release $release"
    fi
done
[ $failed -eq 0 ] || exit 1
echo "PASS: every form of Debian's version configures and names the release's version (${#rows[@]} rows)"
