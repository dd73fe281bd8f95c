#!/usr/bin/env bash
# Makes the user's manual, "Vistrel Manual.pdf", from the README: its sections for a
# Windows user, turned into groff's ms macros (scripts/readme-to-ms.awk) and set as PDF
# by groff (package groff, which scripts/setup.sh installs), with the README's pictures
# (PNG files, made by scripts/make-manual-pictures.sh), which scripts/png-to-pdf.pl turns
# into the PDF files that groff places.
#   scripts/make-manual.sh <README.md> <output.pdf> <version> <sections>
# Sections: the titles of the README's level-2 sections that the manual holds, separated
# by "|" (CMakeLists.txt names them). The ms text is kept beside the PDF (<output>.ms),
# the pictures' PDF files in the folder manual-pictures beside it. A section missing
# from the README, a picture that cannot be read, or any complaint of groff fails the
# script.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
readme=$1 out=$2 version=$3 sections=$4
case "$readme" in /*) ;; *) readme=$PWD/$readme ;; esac
case "$out" in /*) ;; *) out=$PWD/$out ;; esac

if ! command -v groff >/dev/null 2>&1 || ! command -v gropdf >/dev/null 2>&1; then
    echo "make-manual: groff's PDF output is missing (package groff; run 'sudo scripts/setup.sh')" >&2
    exit 1
fi
# The pictures: each "![caption](path.png)" line of the README, the path relative to it.
pictures_dir="$(dirname "$out")/manual-pictures"
mkdir -p "$pictures_dir"
pictures=""
while IFS= read -r path; do
    name=$(basename "$path" .png).pdf
    size=$(perl "$here/png-to-pdf.pl" "$(dirname "$readme")/$path" "$pictures_dir/$name") || {
        echo "make-manual: the picture $path of $readme cannot be placed in the manual" >&2
        exit 1
    }
    pictures+="${pictures:+|}$path $name $size"
done < <(sed -nE 's/^!\[[^]]*\]\(([^ )]+\.png)\)$/\1/p' "$readme" | sort -u)

ms="$out.ms"
LC_ALL=C.UTF-8 awk -v sections="$sections" -v version="$version" -v pictures="$pictures" \
    -f "$here/readme-to-ms.awk" "$readme" >"$ms.part"
mv "$ms.part" "$ms"
warnings="$out.warnings"
# -Kutf-8: the text is UTF-8 (preconv); -ww: every warning; -mpdf: the outline entries of
# the headings (gropdf's bookmarks). In the pictures' folder, where gropdf finds them by
# their names alone (a path with blanks would not survive its device command).
(cd "$pictures_dir" && groff -Kutf-8 -ww -Tpdf -ms -mpdf -P-pa4 -dpaper=a4 "$ms") >"$out.part" 2>"$warnings" || {
    echo "make-manual: groff failed:" >&2
    cat "$warnings" >&2
    rm -f "$out.part"
    exit 1
}
if [ -s "$warnings" ]; then
    echo "make-manual: groff complained about $ms:" >&2
    cat "$warnings" >&2
    rm -f "$out.part"
    exit 1
fi
rm -f "$warnings"
mv "$out.part" "$out"
