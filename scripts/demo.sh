#!/usr/bin/env bash
# The main job: sets up the machine, builds the program and the database tool, makes a demo
# folder (configuration file, reference database filled from scripts/demo/*.csv, sample input
# quote) and starts the program on it: in quote mode, or in configuration mode with
# "bash scripts/demo.sh CONFIG". With a display the window opens for you; without one the
# program runs under Xvfb, a screenshot of its window is saved, and the program is closed.
# The database is made anew on every run.
set -euo pipefail
mode="${1:-DEVIS}"
case "$mode" in
  DEVIS | CONFIG) ;;
  *) echo "usage: bash scripts/demo.sh [DEVIS|CONFIG]" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target gestion-dechets zevtool

demo="$root/demo"
mkdir -p "$demo"
cat > "$demo/gestion-dechets.ini" <<INI
[Database]
Path=$demo/kestrevaud.zev
[Xml]
InPath=$demo/devis-entree.xml
OutPath=$demo/devis-sortie.xml
INI

# The demo reference database, made anew from the sample CSV files.
tool="$root/build/tools/zevtool"
rm -f "$demo/kestrevaud.zev"
"$tool" create-reference "$demo/kestrevaud.zev"
for table in ENTREPRISE MATIERE UNITE; do
  "$tool" load "$demo/kestrevaud.zev" "$table" "$root/scripts/demo/$table.csv"
done
# The sample quote the host hands over: ten lines, three companies, the labour amount.
cp "$root/scripts/demo/devis-entree.xml" "$demo/devis-entree.xml"

program="$root/build/shell/gestion-dechets"
export LANG=fr_FR.UTF-8
if [ -n "${DISPLAY:-}" ]; then
  exec "$program" "$mode" "$demo/gestion-dechets.ini"
fi

# The ASCII part of the caption: xdotool matches names beyond ASCII only in a UTF-8 locale.
if [ "$mode" = DEVIS ]; then
  shot="$demo/capture-devis.png"
  pattern="Version 1\.0 du 24/11/2021"
  caption="Gestion des déchets - Version 1.0 du 24/11/2021"
else
  shot="$demo/capture-config.png"
  pattern="^Configuration de la gestion"
  caption="Configuration de la gestion des déchets"
fi
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash -c '
  program=$1 ini=$2 pattern=$3 caption=$4 shot=$5 mode=$6 demo=$7
  # capture WINDOW CAPTION FILE: Xvfb has no window manager to draw a title bar, so the
  # capture gets one with the caption.
  capture() {
    import -window "$1" png:- |
      convert - -background "#3c3f41" -gravity north -splice 0x26 -fill white \
        -font DejaVu-Sans -pointsize 13 -annotate +0+5 "$2" "$3"
  }
  # dialog MAIN X Y PATTERN CAPTION FILE CANCELX CANCELY [CLICKS]: clicks (CLICKS times, once
  # by default) at X,Y of the main window, captures the dialog it opens, and closes the dialog
  # with its "Annuler" button.
  dialog() {
    xdotool mousemove --window "$1" "$2" "$3" click --repeat "${9:-1}" 1
    local window
    if ! window=$(timeout 15 xdotool search --sync --onlyvisible --name "$4" | head -n 1); then
      echo "demo: the dialog $5 did not appear" >&2; return 1
    fi
    sleep 1
    capture "$window" "$5" "$6"
    xdotool mousemove --window "$window" "$7" "$8" click 1
    sleep 0.5
  }
  "$program" "$mode" "$ini" & pid=$!
  if ! window=$(timeout 30 xdotool search --sync --onlyvisible --name "$pattern" | head -n 1); then
    echo "demo: the window did not appear" >&2; kill $pid 2>/dev/null; exit 1
  fi
  sleep 1   # let the window paint before the capture
  capture "$window" "$caption" "$shot"
  status=0
  if [ "$mode" = CONFIG ]; then
    # "Nouvelle matière" and "Nouvelle entreprise" at the middle of their buttons; "Annuler"
    # of each dialog likewise.
    dialog "$window" 142 46 "^Nouvelle mati" "Nouvelle matière" \
      "$demo/capture-nouvelle-matiere.png" 287 76 || status=1
    dialog "$window" 885 46 "^Nouvelle entreprise" "Nouvelle entreprise" \
      "$demo/capture-nouvelle-entreprise.png" 307 224 || status=1
    # A double-click on the first company opens it to be changed.
    dialog "$window" 310 104 "^Modifier l" "Modifier l'"'"'entreprise" \
      "$demo/capture-modifier-entreprise.png" 307 224 2 || status=1
  fi
  kill $pid; wait $pid 2>/dev/null || true
  exit $status
' demo "$program" "$demo/gestion-dechets.ini" "$pattern" "$caption" "$shot" "$mode" "$demo"
echo "demo: screenshot of the $mode window saved to $shot"
if [ "$mode" = CONFIG ]; then
  echo "demo: screenshots of the two creation dialogs saved to" \
    "$demo/capture-nouvelle-matiere.png and $demo/capture-nouvelle-entreprise.png," \
    "and of the dialog that changes a company to $demo/capture-modifier-entreprise.png"
fi
