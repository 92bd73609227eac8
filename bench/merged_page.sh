#!/usr/bin/env bash
# The merged HTML page of a large batch: N completion records (default 10 000) made from one
# real job (the example recording through --method interpolate), every 100th job left without
# a record, merged into one page. Prints the merge's time, the page's size, and what headless
# chromium takes to load it, to draw its first screen and to sort the table by a column.
# Usage: bench/merged_page.sh BUILD_DIR [N]
set -euo pipefail
build="$(cd "$1" && pwd)"
n="${2:-10000}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

"$build/examples/quillmere-example" a.wav >/dev/null
mkdir out
printf 'a.wav\tout/a.wav\n' >one.tsv
"$build/cli/quillmere" -q --manifest one.tsv --method interpolate --report .regions.csv
template="$(cat out/a.wav.quillmere.json)"
template="${template//one.tsv/all.tsv}"
# Half the files with 20 regions (drawn one by one), half with 60 (counted per stretch).
short="$(head -n 21 out/a.wav.regions.csv)"
long="$(head -n 61 out/a.wav.regions.csv)"
rm out/a.wav.quillmere.json out/a.wav.regions.csv
for ((i = 1; i <= n; i++)); do
    printf 'a.wav\tout/f%d.wav\n' "$i"
done >all.tsv
for ((i = 1; i <= n; i++)); do
    ((i % 100 == 0)) && continue
    record="${template//\"line\": 1$'\n'/\"line\": $i$'\n'}"
    record="${record//out\/a.wav/out/f$i.wav}"
    record="${record//\"a.wav.regions.csv\"/\"f$i.wav.regions.csv\"}"
    printf '%s\n' "$record" >"out/f$i.wav.quillmere.json"
    if ((i % 2)); then printf '%s\n' "$short"; else printf '%s\n' "$long"; fi >"out/f$i.wav.regions.csv"
done

start=$(date +%s.%N)
"$build/cli/quillmere" merge-reports -q -o all.html out
end=$(date +%s.%N)
echo "files: $n ($((n / 100)) without a record)"
echo "merge-reports -o all.html: $(echo "$end - $start" | bc) s"
echo "page: $(stat -c %s all.html) bytes"

chromium_args=(--headless --disable-gpu --no-first-run --disable-background-networking
               --disable-component-update --disable-sync --user-data-dir="$work/profile")
[ "$(id -u)" -eq 0 ] && chromium_args+=(--no-sandbox)
# The page's own timings, and a sort by the "Repairs" column, read back from the DOM.
probe='<script>addEventListener("load",function(){var t=performance.timing,n=t.navigationStart;
var th=document.querySelector("#files th:nth-child(5)"),s=performance.now();th.click();
var sorted=performance.now()-s;requestAnimationFrame(function(){var p=document.createElement("pre");
p.id="timing";p.textContent="parsed "+(t.domInteractive-n)+" ms, loaded "+(t.loadEventStart-n)+
" ms, sorting its "+document.querySelectorAll("#files tbody tr").length+" rows by a column "+
Math.round(sorted)+" ms";document.body.appendChild(p)})})</script>'
{ head -n -2 all.html; printf '%s\n</body>\n</html>\n' "$probe"; } >probe.html
chromium "${chromium_args[@]}" --window-size=1600,1000 --virtual-time-budget=60000 --dump-dom \
    "file://$work/probe.html" 2>/dev/null | grep -o 'id="timing">[^<]*' | sed 's/.*>/chromium: /'
start=$(date +%s.%N)
chromium "${chromium_args[@]}" --window-size=1600,1000 --screenshot="$work/first.png" \
    "file://$work/all.html" >/dev/null 2>&1
end=$(date +%s.%N)
echo "chromium --screenshot of the first screen (start, load, draw, exit): $(echo "$end - $start" | bc) s"
