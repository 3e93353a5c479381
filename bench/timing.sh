# Shared by the benchmark scripts: wall time and peak RSS of a command, best of several runs so
# one disturbed run on a shared machine does not decide the figure.
#
#   best_of N OUTFILE command...   prints "seconds peak_KiB exit_status" of the fastest run that
#                                  succeeded (or of the last failure); the command's output of
#                                  that run goes to OUTFILE.
best_of() {
  local runs="$1" out="$2" best="" status line
  shift 2
  for ((i = 0; i < runs; i++)); do
    status=0
    /usr/bin/time -f '%e %M' -o "$out.time" "$@" >"$out.run" 2>&1 || status=$?
    line="$(tail -n 1 "$out.time") $status"
    if [ "$status" -ne 0 ]; then
      [ -z "$best" ] && { best="$line"; cp "$out.run" "$out"; }
      continue
    fi
    if [ -z "$best" ] || [ "${best##* }" -ne 0 ] ||
      python3 -c "import sys; sys.exit(0 if float('${line%% *}') < float('${best%% *}') else 1)"; then
      best="$line"
      cp "$out.run" "$out"
    fi
  done
  rm -f "$out.time" "$out.run"
  echo "$best"
}
