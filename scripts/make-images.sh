#!/usr/bin/env bash
# Draws the web interface's pictures into resources/: the site icon (64, 32, 24
# and 16 pixels), the header's logo and name images and the large logo, all on
# a turntable platter motif. Needs ImageMagick; installs it when it is missing.
# The output is byte-for-byte repeatable: no time stamps go into the files.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v convert >/dev/null 2>&1 || ! convert -version 2>/dev/null | grep -q ImageMagick; then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
  fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends imagemagick
fi

out=resources
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Written PNGs carry no dates, names or comments, so a rerun gives the same bytes.
png_options=(-strip -define png:exclude-chunks=date,time,tEXt,zTXt,iTXt -define png:compression-level=9)

# ---- The platter, drawn once at 512 pixels --------------------------------
grooves=()
for radius in $(seq 96 7 236); do
  shade=$(( 34 + (radius % 3) * 6 ))
  grooves+=(-stroke "rgb($shade,$shade,$(( shade + 8 )))" -draw "circle 256,256 256,$(( 256 - radius ))")
done

convert -size 512x512 xc:none \
  -fill '#15151b' -stroke '#0a0a0e' -strokewidth 4 -draw 'circle 256,256 256,12' \
  -fill none -strokewidth 2 "${grooves[@]}" \
  -stroke none -fill 'rgba(255,255,255,0.13)' \
  -draw 'path "M 256,256 L 121,63 A 236,236 0 0,1 215,24 Z"' \
  -draw 'path "M 256,256 L 391,449 A 236,236 0 0,1 297,488 Z"' \
  -fill 'rgba(255,255,255,0.07)' \
  -draw 'path "M 256,256 L 32,183 A 236,236 0 0,1 52,138 Z"' \
  -draw 'path "M 256,256 L 480,329 A 236,236 0 0,1 460,374 Z"' \
  -fill '#e8643c' -stroke '#f3a07f' -strokewidth 6 -draw 'circle 256,256 256,172' \
  -fill none -stroke 'rgba(255,255,255,0.45)' -strokewidth 3 -draw 'circle 256,256 256,196' \
  -stroke none -fill '#fbe3d8' -draw 'path "M 256,256 L 256,180 A 76,76 0 0,1 322,218 Z"' \
  -fill '#d8d8e0' -stroke '#7a7a88' -strokewidth 3 -draw 'circle 256,256 256,244' \
  "$work/platter.png"

# ---- The header logo: the platter alone, 96 x 96 ---------------------------
# The header shows the image 8 pixels down and is 100 pixels high: the disc
# keeps to the upper 88 pixels so that it ends inside the header.
convert -size 96x96 xc:none \( "$work/platter.png" -filter Lanczos -resize 86x86 \) -geometry +5+1 -composite \
  "${png_options[@]}" "PNG32:$out/app-logo.png"

# ---- The header name, 280 x 64: the product word and a small line under it --
convert -size 280x64 xc:none \
  -font DejaVu-Sans-Bold -pointsize 44 -gravity northwest \
  -fill 'rgba(0,0,0,0.45)' -annotate +3+3 'Tamsel' \
  -fill '#ffffff' -annotate +0+0 'Tamsel' \
  -font DejaVu-Sans -pointsize 10 \
  -fill 'rgba(0,0,0,0.45)' -annotate +5+51 'N O W   P L A Y I N G' \
  -fill '#ffd7c6' -annotate +4+50 'N O W   P L A Y I N G' \
  "${png_options[@]}" "PNG32:$out/app-name.png"

# ---- The large logo, 512 x 512: the platter with its tone arm on a tile ----
convert -size 512x512 xc:none \
  -fill '#6080a0' -stroke '#4a6684' -strokewidth 4 -draw 'roundrectangle 4,4 507,507 72,72' \
  \( "$work/platter.png" -resize 420x420 \) -geometry +30+46 -composite \
  -stroke '#2a2a33' -strokewidth 1 -fill '#c9c9d3' -draw 'circle 444,86 444,58' \
  -stroke '#e6e6ee' -strokewidth 12 -draw 'line 444,86 420,300' \
  -strokewidth 12 -draw 'line 420,300 352,372' \
  -stroke none -fill '#2a2a33' -draw 'roundrectangle 332,360 372,392 6,6' \
  -fill '#e8643c' -draw 'circle 444,86 444,72' \
  "${png_options[@]}" "PNG32:$out/logo-512.png"

# ---- The site icon: four sizes of the platter in one ICO file --------------
for size in 64 32 24 16; do
  convert "$work/platter.png" -filter Lanczos -resize "${size}x${size}" -strip "PNG32:$work/icon-$size.png"
done
convert "$work/icon-64.png" "$work/icon-32.png" "$work/icon-24.png" "$work/icon-16.png" \
  "$out/favicon.ico"

ls -l "$out"/favicon.ico "$out"/*.png
