#!/usr/bin/env bash
# The installed program, as a learner or a school gets it. Registered with CTest in four steps
# that share one installation (tests/install.cmake):
#
#   install_test.sh setup   BUILD SOURCE VERSION APP_ID  install into a temporary prefix, check
#                                                       the tree, then make the prefix read-only
#   install_test.sh window  BUILD SOURCE VERSION APP_ID  start the installed window offscreen as
#                                                       an ordinary user
#   install_test.sh runner  BUILD SOURCE VERSION APP_ID  run the installed nelvora-run on the
#                                                       first lesson
#   install_test.sh cleanup BUILD                       remove the installation
#
# Every check prints "ok:" or "FAIL:"; a step fails when one of its checks failed. Without a
# lesson collection in the tree the lesson checks are left out, and the runner step exits 77,
# which CTest shows as skipped.
set -uo pipefail

mode=$1
build=$2
src=${3:-}
version=${4:-}
app_id=${5:-}
state="$build/install-test.root" # holds the path of the temporary folder of the installation
lesson_mime="text/x-nelvora-lesson"

failures=0
ok() { echo "ok: $*"; }
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed"
        exit 1
    fi
    exit 0
}
# check DESCRIPTION COMMAND...: runs the command, prints its output when it fails.
check() {
    local what=$1 out
    shift
    if out=$("$@" 2>&1); then ok "$what"; else
        fail "$what"
        printf '%s\n' "$out" | sed 's/^/    /'
    fi
}

lessons_in() { # the lesson files of a collection folder, sorted
    find "$1" -maxdepth 1 -type f -name '*.pas.txt' ! -name '.*' | LC_ALL=C sort
}

root() { # the temporary folder of the installation
    if [ -f "$state" ]; then cat "$state"; else
        echo "no installation: the setup step did not run" >&2
        return 1
    fi
}

png_size() { # width x height from a PNG's header
    local w h
    w=$(od -An -tu1 -j16 -N4 "$1" | awk '{print $1*16777216+$2*65536+$3*256+$4}')
    h=$(od -An -tu1 -j20 -N4 "$1" | awk '{print $1*16777216+$2*65536+$3*256+$4}')
    echo "${w}x${h}"
}

setup() {
    if [ -f "$state" ]; then # a run that ended before its cleanup step
        chmod -R u+w "$(cat "$state")" 2>/dev/null
        rm -rf "$(cat "$state")"
    fi
    local r
    r=$(mktemp -d /tmp/nelvora-install-test.XXXXXX) || exit 1
    chmod 755 "$r" # the ordinary user of the window step must reach the prefix
    echo "$r" >"$state"
    local p="$r/prefix"
    check "cmake --install into a temporary prefix" "${CMAKE:-cmake}" --install "$build" --prefix "$p"

    for prog in nelvora nelvora-run; do
        if [ -x "$p/bin/$prog" ]; then ok "bin/$prog installed"; else fail "bin/$prog missing"; fi
        local first
        # No display: --version must answer before the window toolkit starts.
        first=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$p/bin/$prog" --version 2>&1 |
            head -n 1)
        if [ "$first" = "$prog $version" ]; then ok "$prog --version: $first"; else
            fail "$prog --version printed \"$first\", expected \"$prog $version\""
        fi
    done

    local desktop="$p/share/applications/$app_id.desktop"
    if [ -f "$desktop" ]; then
        check "desktop-file-validate" desktop-file-validate "$desktop"
        # The value of a key of the desktop entry, exactly named.
        field() { awk -v k="$1" 'index($0, k "=") == 1 { print substr($0, length(k) + 2); exit }' "$desktop"; }
        local name_ja comment_ja exec categories mimes
        name_ja=$(field "Name[ja]")
        comment_ja=$(field "Comment[ja]")
        exec=$(field "Exec")
        categories=";$(field "Categories")"
        mimes=";$(field "MimeType")"
        if [ "$(field Name)" = Nelvora ]; then ok "desktop Name is Nelvora"; else
            fail "desktop Name is not Nelvora"
        fi
        if [ -n "$name_ja" ] && [ -n "$comment_ja" ]; then
            ok "desktop Name[ja] $name_ja, Comment[ja] $comment_ja"
        else
            fail "desktop entry lacks Name[ja] or Comment[ja]"
        fi
        if [ "$(field Icon)" = "$app_id" ]; then ok "desktop Icon is $app_id"; else
            fail "desktop Icon is not $app_id"
        fi
        case "$exec" in
            "nelvora %F" | "nelvora %U") ok "desktop Exec accepts files: $exec" ;;
            *) fail "desktop Exec \"$exec\" does not accept files" ;;
        esac
        case "$categories" in
            *";Education;"*";Audio;"* | *";Audio;"*";Education;"*) ok "desktop Categories $categories" ;;
            *) fail "desktop Categories \"$categories\" lack Education or Audio" ;;
        esac
        case "$mimes" in
            *";$lesson_mime;"*) ok "desktop MimeType has $lesson_mime" ;;
            *) fail "desktop MimeType \"$mimes\" lacks $lesson_mime" ;;
        esac
    else
        fail "no desktop entry $desktop"
    fi

    local metainfo="$p/share/metainfo/$app_id.metainfo.xml"
    if [ ! -f "$metainfo" ]; then
        fail "no metainfo $metainfo"
    elif command -v appstreamcli >/dev/null; then
        check "appstreamcli validate" appstreamcli validate --no-net "$metainfo"
    else
        echo "note: appstreamcli is not installed; the metainfo is not validated"
    fi
    if grep -q "<project_license>GPL-3.0-or-later</project_license>" "$metainfo" 2>/dev/null; then
        ok "metainfo names the licence"
    else
        fail "metainfo does not name GPL-3.0-or-later"
    fi

    # The MIME declaration, compiled as the desktop compiles it: lessons get their own type.
    local mime="$r/mime"
    mkdir -p "$mime/packages"
    cp "$p/share/mime/packages/$app_id.xml" "$mime/packages/" 2>/dev/null ||
        fail "no MIME declaration share/mime/packages/$app_id.xml"
    if update-mime-database "$mime" >/dev/null 2>&1 &&
        grep -q "^[0-9]*:$lesson_mime:\*\.pas\.txt" "$mime/globs2"; then
        ok "MIME declaration gives *.pas.txt the type $lesson_mime"
    else
        fail "update-mime-database does not give *.pas.txt the type $lesson_mime"
    fi

    local icons="$p/share/icons/hicolor"
    if [ -f "$icons/scalable/apps/$app_id.svg" ]; then ok "scalable icon"; else fail "no SVG icon"; fi
    local pngs=0 png dir
    for png in "$icons"/*/apps/"$app_id.png"; do
        [ -f "$png" ] || continue
        pngs=$((pngs + 1))
        dir=$(basename "$(dirname "$(dirname "$png")")")
        [ "$(png_size "$png")" = "$dir" ] || fail "icon in $dir is $(png_size "$png")"
    done
    if [ "$pngs" -ge 4 ]; then ok "$pngs PNG icons, each of its folder's size"; else
        fail "only $pngs PNG icons"
    fi

    for page in nelvora nelvora-run; do
        local man="$p/share/man/man1/$page.1.gz"
        if [ -f "$man" ]; then
            check "manual page $page(1) renders without warnings" \
                bash -c "zcat '$man' | groff -k -man -Tutf8 -ww -z 2>&1 | (! grep .)"
            # Every option the program's --help names is described in its manual page.
            local options missing
            options=$("$p/bin/$page" --help | grep -o -- '--[a-z0-9-]*' | sort -u)
            missing=$(comm -23 <(echo "$options") <(zcat "$man" |
                groff -k -man -Tascii -rHY=0 -P-cbou 2>/dev/null | grep -o -- '--[a-z0-9-]*' | sort -u))
            if [ -z "$missing" ]; then ok "$page(1) describes every option of $page --help"; else
                fail "$page(1) does not describe ${missing//$'\n'/ }"
            fi
        else
            fail "no manual page $man"
        fi
    done

    for f in LICENSE copyright; do
        if [ -s "$p/share/doc/nelvora/$f" ]; then ok "share/doc/nelvora/$f"; else
            fail "no share/doc/nelvora/$f"
        fi
    done

    if [ -d "$src/教材" ]; then
        if [ -n "$(lessons_in "$src/教材")" ]; then
            check "the lesson collection is installed in share/nelvora/教材" \
                diff -rq --exclude='.*' --exclude='*~' "$src/教材" "$p/share/nelvora/教材"
        else
            fail "the collection 教材 in the tree holds no lesson"
        fi
    else
        echo "note: the tree has no lesson collection 教材; none is installed"
    fi

    # What the next steps run is read-only, as an installation in /usr is for its users.
    chmod -R a+rX,a-w "$p" # readable whatever the umask of the installing user
    finish
}

window() {
    local r p
    r=$(root) || exit 1
    p="$r/prefix"
    local home="$r/home-window"
    rm -rf "$home"
    mkdir -p "$home/config" "$home/runtime"
    chmod 700 "$home/runtime"
    local run=()
    if [ "$(id -u)" -eq 0 ]; then
        # Root ignores mode bits: start the program as user nobody, for whom the prefix is
        # read-only as it is for any user of a system installation.
        chown -R 65534:65534 "$home"
        run=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    fi
    local out
    out=$(cd "$home" && "${run[@]}" env -i PATH=/usr/bin:/bin HOME="$home" \
        XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/runtime" LANG=C.UTF-8 \
        QT_QPA_PLATFORM=offscreen NELVORA_AUDIO=software NELVORA_STARTUP_REPORT=1 \
        timeout 60 "$p/bin/nelvora" 2>"$home/stderr")
    local status=$?
    printf '%s\n' "$out" | sed 's/^/    | /' # what the program printed
    if [ "$status" -eq 0 ]; then ok "the installed nelvora started and quit"; else
        fail "the installed nelvora ended with status $status"
        sed 's/^/    stderr: /' "$home/stderr"
    fi
    if grep -qx "window: Nelvora 実行で音が鳴ります" <<<"$out"; then ok "the main window came up"; else
        fail "the main window did not come up"
    fi
    if grep -q "^error: " <<<"$out"; then fail "start-up showed an error dialog"; fi

    for f in nelvora_PasColorW.txt nelvora_PasColorB.txt; do
        if grep -q "^Foreground=" "$home/config/nelvora/$f" 2>/dev/null; then
            ok "colour file $f written to \$XDG_CONFIG_HOME/nelvora"
        else
            fail "no colour file $f in \$XDG_CONFIG_HOME/nelvora"
        fi
    done

    local installed="$p/share/nelvora/教材"
    if [ ! -d "$installed" ]; then
        echo "note: no lesson collection is installed; the lesson dialog is not checked"
        finish
    fi
    if grep -q "^lesson dialog: " <<<"$out"; then ok "the lesson dialog came up"; else
        fail "the lesson dialog did not come up"
    fi
    # The dialog lists paths relative to the program's folder (or absolute ones).
    local listed expected
    listed=$(sed -n 's/^lesson: //p' <<<"$out" | while IFS= read -r l; do
        case "$l" in /*) realpath -m "$l" ;; *) realpath -m "$p/bin/$l" ;; esac
    done | LC_ALL=C sort)
    expected=$(lessons_in "$installed" | while IFS= read -r l; do realpath -m "$l"; done |
        LC_ALL=C sort)
    if [ -n "$expected" ] && [ "$listed" = "$expected" ]; then
        ok "the lesson dialog lists the installed collection ($(wc -l <<<"$expected") lessons)"
    else
        fail "the lesson dialog lists other files than the installed collection"
        diff <(echo "$expected") <(echo "$listed") | sed 's/^/    /'
    fi
    finish
}

runner() {
    local r p first
    r=$(root) || exit 1
    p="$r/prefix"
    first=$(lessons_in "$p/share/nelvora/教材" 2>/dev/null | head -n 1)
    if [ -z "$first" ]; then
        echo "skipped: no lesson collection is installed"
        exit 77
    fi
    echo "lesson: $first"
    local out status
    # A lesson renders faster than real time on the silent device; the limit only keeps a
    # lesson that never stops from holding up the tests.
    out=$(cd / && timeout 120 "$p/bin/nelvora-run" --max-seconds 60 "$first" 2>&1)
    status=$?
    printf '%s\n' "$out" | sed 's/^/    | /' # what the program printed
    if [ "$status" -eq 0 ]; then ok "nelvora-run ran the first lesson"; else
        fail "nelvora-run ended with status $status"
    fi
    if grep -q "^\[Error\]" <<<"$out"; then fail "the first lesson has errors"; fi
    if tail -n 2 <<<"$out" | grep -q "^処理時間"; then ok "the run ended with its report"; else
        fail "no run report"
    fi
    finish
}

cleanup() {
    if [ -f "$state" ]; then
        local r
        r=$(cat "$state")
        chmod -R u+w "$r" 2>/dev/null
        rm -rf "$r" "$state"
    fi
    exit 0
}

case "$mode" in
    setup) setup ;;
    window) window ;;
    runner) runner ;;
    cleanup) cleanup ;;
    *)
        echo "usage: $0 setup|window|runner|cleanup BUILD [SOURCE VERSION APP_ID]" >&2
        exit 2
        ;;
esac
