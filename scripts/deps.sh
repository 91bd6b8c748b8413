#!/bin/sh
# Checks that every tool and library the build and the tests need is here;
# with the argument "pictures", only the few that make pictures needs beyond
# the build. What is missing is installed with apt-get when this user may
# (root, or sudo without a password); otherwise the one command that installs
# it is printed and the exit status is 1. Silent when nothing is missing.
#
# Only commands and files are looked at (no package database), so a complete
# machine pays a few milliseconds. File checks are made under
# KARNELIO_DEPS_ROOT (default: /), so that the script's own test can make a
# library look missing; with PATH it can do the same for a command.

R=${KARNELIO_DEPS_ROOT:-}
CMAKE=${CMAKE:-cmake}
CLANGXX=${CLANGXX:-clang++}
GXX_MIN=10        # first g++ with -std=c++20
CMAKE_MIN=3.25

# True when any of the paths (unmatched globs stay as they are) exists.
esiste() {
    for f in "$@"; do
        [ -e "$f" ] && return 0
    done
    return 1
}

# True when a CMake package config named $1 is where find_package looks.
config_cmake() {
    esiste "$R"/usr/lib/*/cmake/"$1"/"$2" "$R"/usr/lib/cmake/"$1"/"$2" \
           "$R"/usr/share/"$1"/cmake/"$2" \
           "$R"/usr/local/lib/*/cmake/"$1"/"$2" "$R"/usr/local/lib/cmake/"$1"/"$2"
}

scopo=${1:-build}
case $scopo in
    build) per="the build" ;;
    pictures) per="make pictures" ;;
    *) echo "usage: $0 [build | pictures]" >&2; exit 2 ;;
esac

manca() { mancanti="$mancanti $1"; cosa="$cosa
  $1: $2"; }

# The README's pictures: the program driven in tmux, every picture drawn from its captures.
controlla_pictures() {
    command -v tmux >/dev/null 2>&1 || manca tmux "tmux (drives the program for the pictures)"
}

# Fills $mancanti (package names) and $cosa (what they are for the user).
controlla() {
    mancanti= cosa=
    if [ "$scopo" = pictures ]; then
        controlla_pictures
        mancanti=${mancanti# }
        return
    fi

    if command -v g++ >/dev/null 2>&1; then
        v=$(g++ -dumpversion 2>/dev/null)
        [ "${v%%.*}" -ge "$GXX_MIN" ] 2>/dev/null ||
            manca g++ "g++ $v is too old for C++20 ($GXX_MIN or later needed)"
    else
        manca g++ "the C++ compiler (g++ $GXX_MIN or later, C++20)"
    fi

    if command -v "$CMAKE" >/dev/null 2>&1; then
        # shellcheck disable=SC2046
        set -- $("$CMAKE" --version 2>/dev/null)
        v=${3:-0}
        maggiore=${v%%.*} resto=${v#*.}
        minore=${resto%%.*}
        if ! [ "$maggiore" -gt "${CMAKE_MIN%.*}" ] 2>/dev/null &&
           ! { [ "$maggiore" -eq "${CMAKE_MIN%.*}" ] && [ "$minore" -ge "${CMAKE_MIN#*.}" ]; } 2>/dev/null; then
            manca cmake "CMake $v is too old ($CMAKE_MIN or later needed)"
        fi
    else
        manca cmake "CMake $CMAKE_MIN or later"
    fi

    esiste "$R"/usr/include/ncursesw/curses.h &&
        esiste "$R"/usr/lib/*/libncursesw.so "$R"/usr/lib/libncursesw.so ||
        manca libncurses-dev "ncursesw, headers and library"

    # ICU: code page 437, charsets, NFC and transliteration of the contacts modes.
    esiste "$R"/usr/include/unicode/ucnv.h "$R"/usr/local/include/unicode/ucnv.h &&
        esiste "$R"/usr/lib/*/libicui18n.so "$R"/usr/lib/libicui18n.so "$R"/usr/local/lib/libicui18n.so ||
        manca libicu-dev "ICU, headers and libraries"

    # Nettle: SHA-1 for the UIDs of exported cards.
    esiste "$R"/usr/include/nettle/sha1.h "$R"/usr/local/include/nettle/sha1.h &&
        esiste "$R"/usr/lib/*/libnettle.so "$R"/usr/lib/libnettle.so "$R"/usr/local/lib/libnettle.so ||
        manca nettle-dev "Nettle, headers and library (SHA-1)"
    command -v pkg-config >/dev/null 2>&1 || manca pkg-config "pkg-config (finds Nettle, libcurl and libxml2 for the build)"

    # libgtest-dev ships both the headers and GTestConfig.cmake.
    esiste "$R"/usr/include/gtest/gtest.h "$R"/usr/local/include/gtest/gtest.h &&
        config_cmake GTest GTestConfig.cmake ||
        manca libgtest-dev "GoogleTest"

    esiste "$R"/usr/include/benchmark/benchmark.h "$R"/usr/local/include/benchmark/benchmark.h &&
        config_cmake benchmark benchmarkConfig.cmake ||
        manca libbenchmark-dev "Google Benchmark"

    # The fuzzer runtime sits in clang's resource directory, found from where
    # the clang++ link leads (running clang++ costs tens of milliseconds).
    clang=$(command -v "$CLANGXX" 2>/dev/null)
    if [ -n "$clang" ]; then
        vero=$(readlink -f "$clang")
        prefisso=${vero%/bin/*}
        if ! esiste "$R$prefisso"/lib/clang/*/lib/*/libclang_rt.fuzzer*.a; then
            case $prefisso in
                */llvm-[0-9]*) n=${prefisso##*/llvm-} ;;
                *) n=$("$clang" -dumpversion 2>/dev/null); n=${n%%.*} ;;
            esac
            manca "libclang-rt-$n-dev" "the libFuzzer runtime of clang $n"
        fi
    else
        manca clang "clang++ (for the libFuzzer targets)"
        # the runtime that goes with the distribution's default clang
        manca libclang-rt-dev "the libFuzzer runtime of clang"
    fi

    # Sync: HTTP and WebDAV's XML, and the CardDAV servers the tests run
    # copies of (vdirsyncer as another client changing them, lighttpd asking
    # Digest authentication in front of one, which neither server offers).
    esiste "$R"/usr/include/curl/curl.h "$R"/usr/include/*/curl/curl.h "$R"/usr/local/include/curl/curl.h &&
        esiste "$R"/usr/lib/*/libcurl.so "$R"/usr/lib/libcurl.so "$R"/usr/local/lib/libcurl.so ||
        manca libcurl4-openssl-dev "libcurl, headers and library (sync)"
    esiste "$R"/usr/include/libxml2/libxml/parser.h "$R"/usr/local/include/libxml2/libxml/parser.h &&
        esiste "$R"/usr/lib/*/libxml2.so "$R"/usr/lib/libxml2.so "$R"/usr/local/lib/libxml2.so ||
        manca libxml2-dev "libxml2, headers and library (sync)"
    command -v radicale >/dev/null 2>&1 || manca radicale "Radicale (the sync tests run their own)"
    command -v xandikos >/dev/null 2>&1 || manca xandikos "Xandikos (the sync tests run their own)"
    command -v openssl >/dev/null 2>&1 || manca openssl "the openssl command (a sync test makes a certificate with it)"
    command -v vdirsyncer >/dev/null 2>&1 || manca vdirsyncer "vdirsyncer (another client in the sync tests)"
    command -v lighttpd >/dev/null 2>&1 || manca lighttpd "lighttpd (Digest authentication in front of a sync test's server)"

    command -v tmux >/dev/null 2>&1 || manca tmux "tmux (for the end-to-end tests)"
    command -v khard >/dev/null 2>&1 || manca khard "khard (a test reads the exported vdir with it)"
    command -v abook >/dev/null 2>&1 || manca abook "abook (tests import the files it writes)"
    esiste "$R"/usr/lib/python3/dist-packages/vobject/__init__.py ||
        manca python3-vobject "python3-vobject (a test validates the exported vCards with it)"

    # Printing: the client library to build with, the print service that the
    # tests run a copy of, and the commands that set up and watch its queues.
    esiste "$R"/usr/include/cups/cups.h &&
        esiste "$R"/usr/lib/*/libcups.so "$R"/usr/lib/libcups.so ||
        manca libcups2-dev "libcups, headers and library (printing)"
    esiste "$R"/usr/sbin/cupsd "$R"/usr/local/sbin/cupsd ||
        manca cups "the CUPS print service (the printing tests run their own cupsd)"
    esiste "$R"/usr/bin/lp "$R"/usr/bin/lpstat ||
        manca cups-client "the CUPS commands lp, lpstat, lpadmin"
    mancanti=${mancanti# }
}

controlla
[ -z "$mancanti" ] && exit 0

echo "karnelio: missing for $per:$cosa" >&2

if ! command -v apt-get >/dev/null 2>&1; then
    echo "karnelio: no apt-get here. On Debian or Ubuntu, install them (as root) with:" >&2
    echo "    apt-get install -y $mancanti" >&2
    echo "karnelio: elsewhere, install their equivalents" >&2
    exit 1
fi

if [ "$(id -u)" = 0 ]; then
    come=
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    come="sudo -n"
else
    prima=
    command -v sudo >/dev/null 2>&1 && prima="sudo "
    echo "karnelio: install them (as root) with:" >&2
    echo "    ${prima}apt-get install -y $mancanti" >&2
    esiste "$R"/var/lib/apt/lists/*_Packages* ||
        echo "karnelio: (the package lists are empty: ${prima}apt-get update first)" >&2
    exit 1
fi

echo "karnelio: installing: $come${come:+ }apt-get install -y $mancanti" >&2
# A fresh machine may have no package lists, or stale ones.
# shellcheck disable=SC2086
$come apt-get update -q >&2 &&
    $come env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $mancanti >&2 || {
    echo "karnelio: apt-get failed; the packages are: $mancanti" >&2
    exit 1
}

controlla
if [ -n "$mancanti" ]; then
    echo "karnelio: still missing after apt-get:$cosa" >&2
    exit 1
fi
echo "karnelio: dependencies of $per installed" >&2
