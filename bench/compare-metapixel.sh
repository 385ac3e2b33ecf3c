#!/usr/bin/env bash
# Tessora's main road against metapixel, side by side on the same pictures:
#   metapixel-prepare                      vs  tessora-mainroad index
#   metapixel --search=local --distance=N  vs  tessora-mainroad mosaic
# with the same number of tiles across, the same tile size and the same output width,
# printing the wall and CPU time (user + system) of each and Tessora's share of
# metapixel's. Both read the folder and its subfolders.
#
#   bench/compare-metapixel.sh PICTURES_DIR MAIN_IMAGE COLUMNS
#
# Environment: TILE (tile side in output pixels and library thumbnail side, default 42),
# DISTANCE (metapixel's minimum distance between equal pictures in tiles, default 5;
# Tessora is given the same distance as a fraction of the canvas width), THREADS
# (tessora-mainroad's --threads, default 0: all), TESSORA_MAINROAD (the program; default
# the build folder's), KEEP (a folder to keep both mosaics in). Nothing is written into
# the checkout; the pictures are the caller's (for example Debian's wallpaper and
# background packages).
set -euo pipefail

if [ $# -ne 3 ]; then
    echo "usage: $0 PICTURES_DIR MAIN_IMAGE COLUMNS" >&2
    exit 2
fi
pictures=$(realpath "$1")
main=$(realpath "$2")
columns=$3
tile=${TILE:-42}
distance=${DISTANCE:-5}
threads=${THREADS:-0}
here=$(cd "$(dirname "$0")" && pwd)
mainroad=${TESSORA_MAINROAD:-$here/../build/bench/tessora-mainroad}

[ -d "$pictures" ] || { echo "$0: no folder at $1" >&2; exit 1; }
[ -f "$main" ] || { echo "$0: no main image at $2" >&2; exit 1; }
[[ "$columns" =~ ^[1-9][0-9]*$ ]] || { echo "$0: COLUMNS must be a whole number above 0" >&2; exit 2; }
[ -x "$mainroad" ] || { echo "$0: build tessora-mainroad first (not found at $mainroad)" >&2; exit 1; }

if ! command -v metapixel >/dev/null || ! command -v metapixel-prepare >/dev/null; then
    echo "installing Debian's metapixel..."
    sudo=
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    for attempt in 1 2 3; do # the dpkg lock may be busy for a while
        if DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends metapixel; then break; fi
        [ $attempt -eq 3 ] && { echo "$0: could not install metapixel" >&2; exit 1; }
        sleep 10
    done
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Same tiles across and same output width: metapixel scales the main image so that
# COLUMNS tiles of TILE pixels span it; Tessora exports the canvas at that width.
read -r main_w main_h < <(metapixel-imagesize "$main")
width=$((columns * tile))
scale=$(awk -v w="$width" -v m="$main_w" 'BEGIN { printf "%.9f", w / m }')
tessora_distance=$(awk -v d="$distance" -v c="$columns" 'BEGIN { printf "%.9f", d / c }')

# Runs a command under /usr/bin/time into $work/<name>.time ("wall user system") and
# its output into $work/<name>.log.
timed() {
    local name=$1
    shift
    if ! /usr/bin/time -f '%e %U %S' -o "$work/$name.time" "$@" >"$work/$name.log" 2>&1; then
        echo "$0: $name failed:" >&2
        tail -n 20 "$work/$name.log" >&2
        exit 1
    fi
}
wall() { awk '{ print $1 }' "$work/$1.time"; }
cpu() { awk '{ printf "%.2f", $2 + $3 }' "$work/$1.time"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

echo "pictures: $pictures ($(find -L "$pictures" -type f | wc -l) files)"
echo "main image: $main ($main_w x $main_h); $columns tiles across of $tile pixels, output width $width"
echo "metapixel distance $distance tiles = Tessora distance $tessora_distance of the canvas width"
echo "tessora-mainroad --threads $threads; machine: $(nproc) processors"
echo

mkdir "$work/metapixel-library"
timed metapixel-prepare metapixel-prepare -r --width="$tile" --height="$tile" "$pictures" "$work/metapixel-library"
timed tessora-index "$mainroad" index --pictures "$pictures" --subfolders --library "$work/library.tslib" \
    --thumbnail "$tile" --threads "$threads"

timed metapixel-mosaic metapixel --metapixel "$main" "$work/metapixel.jpg" -l "$work/metapixel-library" \
    --width="$tile" --height="$tile" --scale="$scale" --search=local --distance="$distance"
timed tessora-mosaic "$mainroad" mosaic --library "$work/library.tslib" --main "$main" --grid "$columns" \
    --distance "$tessora_distance" --export "jpeg:$width:$work/tessora.jpg" --threads "$threads"

read -r mp_w mp_h < <(metapixel-imagesize "$work/metapixel.jpg")
read -r ts_w ts_h < <(metapixel-imagesize "$work/tessora.jpg")
mp_pictures=$(find "$work/metapixel-library" -type f ! -name tables.mxt | wc -l)
ts_pictures=$(sed -n 's/^PHASE: index items=\([0-9]*\).*/\1/p' "$work/tessora-index.log")
ts_tiles=$(sed -n 's/^PHASE: add-layers items=\([0-9]*\).*/\1/p' "$work/tessora-mosaic.log")

echo "library pictures: metapixel $mp_pictures, Tessora $ts_pictures"
echo "mosaic: metapixel $mp_w x $mp_h pixels, $((mp_w / tile)) x $((mp_h / tile)) tiles;" \
    "Tessora $ts_w x $ts_h pixels, $ts_tiles tiles ($columns across)"
echo
printf '%-34s %9s %9s\n' "command" "wall s" "cpu s"
for step in metapixel-prepare tessora-index metapixel-mosaic tessora-mosaic; do
    printf '%-34s %9s %9s\n' "$step" "$(wall $step)" "$(cpu $step)"
done
echo
printf '%-34s %9s %9s\n' "Tessora / metapixel" "wall" "cpu"
printf '%-34s %9s %9s\n' "index / metapixel-prepare" \
    "$(ratio "$(wall tessora-index)" "$(wall metapixel-prepare)")" \
    "$(ratio "$(cpu tessora-index)" "$(cpu metapixel-prepare)")"
printf '%-34s %9s %9s\n' "mosaic / metapixel" \
    "$(ratio "$(wall tessora-mosaic)" "$(wall metapixel-mosaic)")" \
    "$(ratio "$(cpu tessora-mosaic)" "$(cpu metapixel-mosaic)")"
echo
echo "Tessora's phases:"
grep -h '^PHASE:' "$work/tessora-index.log" "$work/tessora-mosaic.log"

if [ -n "${KEEP:-}" ]; then
    mkdir -p "$KEEP"
    cp "$work/metapixel.jpg" "$work/tessora.jpg" "$KEEP/"
    echo "mosaics kept in $KEEP"
fi
