#!/usr/bin/env bash
# Draws the program's icons with ImageMagick: one palette (amber folders,
# white pages, steel-blue discs, green and red marks) and a dark outline on
# every shape. Each icon is drawn at four times its size and scaled down,
# which gives clean anti-aliased edges. Run it again after changing a shape.
set -euo pipefail
cd "$(dirname "$0")"

outline='#3b3f46'
amber='#f2b84b'
amber_dark='#d99a2b'
page='#fbfbf8'
steel='#7da7d9'
steel_dark='#4a78b0'
green='#3aa655'
red='#d2473d'

# draw NAME SIZE PRIMITIVES...: primitives are in the coordinates of SIZE*4.
draw() {
  local name=$1 size=$2
  shift 2
  local big=$((size * 4))
  convert -size ${big}x${big} xc:none -stroke "$outline" -strokewidth $((big / 32 + 1)) "$@" \
    -resize ${size}x${size} -strip "PNG32:$name.png"
}

# Shapes shared by several icons, appended to the array "shape" for a box
# of side S (in the big coordinates).
folder() {
  local s=$1
  shape+=(-fill "$amber_dark" -draw "roundrectangle $((s*6/64)),$((s*14/64)) $((s*30/64)),$((s*26/64)) $((s/32)),$((s/32))"
          -fill "$amber" -draw "roundrectangle $((s*6/64)),$((s*20/64)) $((s*58/64)),$((s*52/64)) $((s/24)),$((s/24))")
}
disc() {
  local s=$1 c=$(($1 / 2))
  shape+=(-fill "$steel" -draw "circle $c,$c $c,$((s*5/64))"
          -fill "$steel_dark" -draw "circle $c,$c $c,$((c - s*9/64))"
          -fill white -draw "circle $c,$c $c,$((c - s*4/64))")
}

# --- 16 x 16: tree nodes, list items and the sort marks ---
shape=(); folder 64; draw folder 16 "${shape[@]}"
draw file 16 -fill "$page" -draw "polygon 14,4 40,4 52,16 52,60 14,60" \
  -fill "#d8dbe0" -draw "polygon 40,4 40,16 52,16"
shape=(); disc 64; draw audio 16 "${shape[@]}" -fill "$green" -draw "circle 50,50 50,41"
draw sort-up 16 -stroke none -fill "$outline" -draw "polygon 32,18 50,44 14,44"
draw sort-down 16 -stroke none -fill "$outline" -draw "polygon 14,20 50,20 32,46"

# --- 32 x 32: toolbar and actions ---
shape=(); folder 128
draw open 32 "${shape[@]}" -fill "$amber" -draw "polygon 30,58 124,58 104,104 10,104" \
  -fill "$green" -draw "polygon 76,6 104,32 88,32 88,50 64,50 64,32 48,32"
shape=(); disc 128
draw close 32 "${shape[@]}" -stroke "$red" -strokewidth 14 -draw "line 72,72 116,116" -draw "line 116,72 72,116"
shape=(); folder 128
draw extract 32 "${shape[@]}" -fill "$green" -draw "polygon 52,12 76,12 76,60 94,60 64,94 34,60 52,60"
draw fileinfo 32 -fill "$steel" -draw "circle 64,64 64,10" -stroke none -fill white \
  -draw "circle 64,38 64,29" -draw "roundrectangle 55,54 73,100 4,4"

# --- the program's icon, 128 x 128: a disc with a quill; the about box
# shows it at 64 x 64 ---
shape=(); disc 512
draw quillarium 128 "${shape[@]}" -fill "$amber" -draw "polygon 280,480 332,480 488,60 452,48"
shape=(); disc 256
draw quillarium-64 64 "${shape[@]}" -fill "$amber" -draw "polygon 140,240 166,240 244,30 226,24"

# --- 64 x 64 file-type icons: a page with its extension in a band, the
# band's colour by family (discs steel blue, floppies green, archives red) ---
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
mkdir -p types
type_icon() {
  local ext=$1 band=$2 letters
  letters=$(tr '[:lower:]' '[:upper:]' <<<"$ext")
  draw "types/$ext" 64 -fill "$page" -draw "polygon 40,10 172,10 218,56 218,246 40,246" \
    -fill "#d8dbe0" -draw "polygon 172,10 172,56 218,56" \
    -fill "$band" -draw "roundrectangle 18,132 238,208 14,14" \
    -stroke none -fill white -font "$font" -pointsize $(( ${#letters} > 2 ? 66 : 80 )) \
    -gravity north -annotate +0+136 "$letters" -gravity northwest
}
for ext in iso nrg mds mdf ccd img bin cue; do type_icon "$ext" "$steel_dark"; done
for ext in st msa; do type_icon "$ext" "$green"; done
type_icon rar "$red"

# Windows carries the same pictures as icon resources (resources/quillarium.rc).
for png in quillarium.png types/*.png; do convert "$png" "${png%.png}.ico"; done
