#!/usr/bin/env bash
# Draws every picture of the product (application icon, bundle and window icons, the Windows icon group,
# the talk-button logo, the two persona portraits and the maker's mark) from the SVG drawings below.
# The PNG/ICO/ICNS outputs are committed; run this again only when a drawing changes.
# Needs: rsvg-convert (librsvg2-bin), convert (imagemagick), icotool (icoutils), png2icns (icnsutils).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

TEAL='#0eb4c6'
TEAL_DARK='#0a8f9e'
AMBER='#ffb74d'
AMBER_DARK='#f59e2a'
CREAM='#fff8ec'

# One grain of the ear: an ellipse hanging off the stem at point (x,y), turned by a degrees.
grain() { # x y angle rx ry
  printf '<ellipse cx="0" cy="-%s" rx="%s" ry="%s" transform="translate(%s %s) rotate(%s)"/>\n' \
    "$5" "$4" "$5" "$1" "$2" "$3"
}

# The ear of rice: a curved stem, a leaf, and pairs of grains; drawn in a 1024 box.
ear() {
  cat <<SVG
  <path d="M452 850 Q470 520 612 236" fill="none" stroke="$CREAM" stroke-width="26" stroke-linecap="round"/>
  <path d="M462 760 C380 700 300 690 236 716 C300 650 400 640 470 690 Z" fill="$CREAM"/>
  <g fill="$AMBER">
SVG
  local spec
  for spec in "489 581 13 40 74" "508 507 16 38 70" "530 434 18 36 66" "556 363 21 33 60" "585 293 24 30 54"; do
    set -- $spec
    grain "$1" "$2" $(( $3 - 42 )) "$4" "$5"
    grain "$1" "$2" $(( $3 + 42 )) "$4" "$5"
  done
  grain 612 236 27 30 58
  cat <<SVG
  </g>
  <g fill="$AMBER_DARK" opacity="0.55">
SVG
  for spec in "489 581 13 14 52" "508 507 16 13 48" "530 434 18 12 44"; do
    set -- $spec
    grain "$1" "$2" $(( $3 - 42 )) "$4" "$5"
    grain "$1" "$2" $(( $3 + 42 )) "$4" "$5"
  done
  echo '  </g>'
}

app_icon_svg() {
  cat <<SVG
<svg xmlns="http://www.w3.org/2000/svg" width="1024" height="1024" viewBox="0 0 1024 1024">
  <rect x="48" y="48" width="928" height="928" rx="208" fill="$TEAL"/>
  <circle cx="512" cy="540" r="330" fill="$TEAL_DARK" opacity="0.35"/>
$(ear)
</svg>
SVG
}

voice_logo_svg() {
  cat <<SVG
<svg xmlns="http://www.w3.org/2000/svg" width="1024" height="1024" viewBox="0 0 1024 1024">
  <circle cx="512" cy="512" r="488" fill="$TEAL"/>
  <circle cx="512" cy="512" r="400" fill="$TEAL_DARK" opacity="0.35"/>
  <rect x="402" y="200" width="220" height="390" rx="110" fill="$CREAM"/>
  <path d="M312 500 Q312 710 512 710 Q712 710 712 500" fill="none" stroke="$CREAM" stroke-width="44" stroke-linecap="round"/>
  <path d="M512 710 V820 M412 830 H612" fill="none" stroke="$CREAM" stroke-width="44" stroke-linecap="round"/>
  <g fill="$AMBER">
$(grain 512 420 -35 34 70)
$(grain 512 420 35 34 70)
$(grain 512 340 0 30 62)
  </g>
</svg>
SVG
}

# A round friendly face with a sprout on top; $1 body colour, $2 dark shade, $3 sprout colour, size $4 x $5.
persona_svg() {
  local body=$1 shade=$2 sprout=$3 w=$4 h=$5
  local cx=$(( w / 2 )) cy=$(( h / 2 + h / 12 )) r=$(( (w < h ? w : h) * 30 / 100 ))
  cat <<SVG
<svg xmlns="http://www.w3.org/2000/svg" width="$w" height="$h" viewBox="0 0 $w $h">
  <ellipse cx="$cx" cy="$(( h / 2 ))" rx="$(( w / 2 ))" ry="$(( h / 2 ))" fill="$CREAM"/>
  <path d="M$cx $(( cy - r + 10 )) Q$(( cx - 10 )) $(( cy - r - 45 )) $(( cx + 24 )) $(( cy - r - 80 ))" fill="none" stroke="$shade" stroke-width="14" stroke-linecap="round"/>
  <g fill="$sprout">
    <ellipse cx="0" cy="-32" rx="20" ry="36" transform="translate($(( cx + 24 )) $(( cy - r - 75 ))) rotate(20)"/>
    <ellipse cx="0" cy="-30" rx="19" ry="32" transform="translate($(( cx + 2 )) $(( cy - r - 40 ))) rotate(-55)"/>
    <ellipse cx="0" cy="-30" rx="19" ry="32" transform="translate($(( cx + 12 )) $(( cy - r - 58 ))) rotate(70)"/>
  </g>
  <circle cx="$cx" cy="$cy" r="$r" fill="$body"/>
  <ellipse cx="$cx" cy="$(( cy + r / 5 ))" rx="$(( r * 7 / 10 ))" ry="$(( r * 6 / 10 ))" fill="$CREAM"/>
  <circle cx="$(( cx - r * 32 / 100 ))" cy="$(( cy + r / 10 ))" r="$(( r / 9 ))" fill="#3b3b4f"/>
  <circle cx="$(( cx + r * 32 / 100 ))" cy="$(( cy + r / 10 ))" r="$(( r / 9 ))" fill="#3b3b4f"/>
  <circle cx="$(( cx - r * 30 / 100 ))" cy="$(( cy + r / 10 - r / 25 ))" r="$(( r / 30 ))" fill="#ffffff"/>
  <circle cx="$(( cx + r * 34 / 100 ))" cy="$(( cy + r / 10 - r / 25 ))" r="$(( r / 30 ))" fill="#ffffff"/>
  <ellipse cx="$(( cx - r * 52 / 100 ))" cy="$(( cy + r * 32 / 100 ))" rx="$(( r / 8 ))" ry="$(( r / 14 ))" fill="#ff8a80" opacity="0.7"/>
  <ellipse cx="$(( cx + r * 52 / 100 ))" cy="$(( cy + r * 32 / 100 ))" rx="$(( r / 8 ))" ry="$(( r / 14 ))" fill="#ff8a80" opacity="0.7"/>
  <path d="M$(( cx - r / 6 )) $(( cy + r * 30 / 100 )) Q$cx $(( cy + r * 48 / 100 )) $(( cx + r / 6 )) $(( cy + r * 30 / 100 ))" fill="none" stroke="#3b3b4f" stroke-width="$(( r / 28 ))" stroke-linecap="round"/>
</svg>
SVG
}

corvane_mark_svg() {
  cat <<SVG
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <rect x="8" y="8" width="240" height="240" rx="56" fill="$TEAL"/>
  <path d="M178 82 A66 66 0 1 0 178 174" fill="none" stroke="$CREAM" stroke-width="30" stroke-linecap="round"/>
  <ellipse cx="0" cy="-24" rx="14" ry="26" transform="translate(184 128) rotate(60)" fill="$AMBER"/>
  <ellipse cx="0" cy="-24" rx="14" ry="26" transform="translate(184 128) rotate(120)" fill="$AMBER"/>
</svg>
SVG
}

# Renders an SVG to a PNG of colour type 6 (RGBA), without time stamps so reruns give the same bytes.
render() { # svg-file out.png width height
  rsvg-convert -w "$3" -h "$4" -f png -o "$work/raw.png" "$1"
  convert "$work/raw.png" -strip -define png:compression-level=9 -define png:exclude-chunks=date,time "PNG32:$2"
}

app_icon_svg >"$work/app.svg"
voice_logo_svg >"$work/voice.svg"
persona_svg "$AMBER" "$AMBER_DARK" "$TEAL" 681 647 >"$work/xiaosui.svg"
persona_svg "$TEAL" "$TEAL_DARK" "$AMBER" 742 848 >"$work/xiaocheng.svg"
corvane_mark_svg >"$work/mark.svg"

mkdir -p "$here/brand" "$here/web/public" "$here/config/icons" "$here/config/windows"
render "$work/app.svg" "$here/web/public/pwa-icon-256.png" 1024 1024
render "$work/voice.svg" "$here/brand/voice-logo.png" 1024 1024
render "$work/xiaosui.svg" "$here/brand/persona-xiaosui.png" 681 647
render "$work/xiaocheng.svg" "$here/brand/persona-xiaocheng.png" 742 848
render "$work/mark.svg" "$here/brand/corvane-mark.png" 256 256

for s in 16 24 32 48 64 128 256 512; do
  render "$work/app.svg" "$work/app-$s.png" "$s" "$s"
done
cp "$work/app-32.png" "$here/config/icons/32x32.png"
# The window icon's raw pixels, compiled into the executable by the build (tools/make-icons.cmake).
convert "$here/config/icons/32x32.png" -depth 8 "rgba:$here/config/icons/32x32.rgba"
cp "$work/app-128.png" "$here/config/icons/128x128.png"
cp "$work/app-256.png" "$here/config/icons/128x128@2x.png"
png2icns "$here/config/icons/icon.icns" "$work/app-16.png" "$work/app-32.png" "$work/app-128.png" \
  "$work/app-256.png" "$work/app-512.png" >/dev/null

# The Windows icon group keeps its images whole as PNG, in the order Explorer is handed them.
ico_args=()
for s in 32 16 24 48 64 256; do ico_args+=("--raw=$work/app-$s.png"); done
icotool -c -o "$here/config/windows/learner-desk.ico" "${ico_args[@]}"
cp "$here/config/windows/learner-desk.ico" "$here/config/icons/icon.ico"
echo "icons written"
