#!/usr/bin/env bash
# Renders nelvora.svg into the PNG sizes that are installed under share/icons/hicolor. Run it
# after changing the SVG and commit the PNGs: the build itself needs no converter.
# Needs ImageMagick's convert and, for SVG, rsvg-convert (Debian: imagemagick, librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 64 128 256; do
    mkdir -p "${size}x${size}"
    convert -background none nelvora.svg -resize "${size}x${size}" -strip \
        "PNG32:${size}x${size}/nelvora.png"
done
