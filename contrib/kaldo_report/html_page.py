"""The report as one self-contained HTML page: no file, font or script from
anywhere else, so it can be mailed or opened from the collector's disk.

A grid of hosts by CPUs, each cell coloured by its verdict (its title tells
the reason), one row per host with a small inline SVG plot of the host's
rate (mean per CPU) and highest temperature per hour of run; buttons sort the
rows by host or by verdict (worst first) with a small inline script. Below
it: every instance that did not pass, the digest groups that disagree and
the malformed lines.
"""

from html import escape

from .report import RANK, VERDICTS, cpu_order, natural
from .text_output import digest_text, table_cells, TABLE_HEAD

COLOURS = {"PASS": "#2e8b3e", "FAIL": "#c62828", "STOPPED": "#607d8b", "KILLED": "#ef6c00",
           "LOST": "#6a1b9a", "RUNNING": "#1e88e5"}

STYLE = """
body{font:14px/1.4 sans-serif;margin:1em 2em;color:#222}
h1{font-size:1.4em}h2{font-size:1.1em;margin-top:1.5em}
table{border-collapse:collapse}td,th{padding:2px 6px;text-align:left;vertical-align:middle}
#grid td.cell{width:22px;height:22px;padding:0;border:1px solid #fff;color:#fff;font-size:10px;text-align:center}
#grid th.cpu{font-size:10px;font-weight:normal;text-align:center;padding:0 1px}
#grid td.host{white-space:nowrap;font-family:monospace}
.legend span{display:inline-block;padding:1px 6px;margin-right:4px;color:#fff;border-radius:3px}
.plot polyline{fill:none;stroke-width:1.5}.plot .rate{stroke:#1e88e5}.plot .temp{stroke:#e53935}
.plot circle.rate{fill:#1e88e5}.plot circle.temp{fill:#e53935}
.plot{background:#f4f6f8}
#failures td{border-top:1px solid #ddd;font-family:monospace;font-size:12px;white-space:nowrap}
#failures td:last-child{white-space:normal;min-width:24em}
button{margin-right:6px}
"""

SCRIPT = """
function sortGrid(by){
  var body=document.getElementById('grid-body');
  var rows=Array.prototype.slice.call(body.rows);
  rows.sort(function(a,b){
    var x=by==='verdict'?(+a.dataset.rank)-(+b.dataset.rank):0;
    return x!==0?x:(+a.dataset.order)-(+b.dataset.order);
  });
  rows.forEach(function(r){body.appendChild(r);});
  document.getElementById('grid').dataset.sorted=by;
}
document.addEventListener('DOMContentLoaded',function(){
  if(location.hash==='#verdict')sortGrid('verdict');
});
"""


def plot(series, median):
    """An inline SVG of rate (blue) and temperature (red) per hour, each on its own scale."""
    width, height = 120, 28
    rates = [(h, r) for h, r, _ in series if r is not None]
    temps = [(h, t) for h, _, t in series if t is not None]
    if not rates and not temps:
        return ""
    hours = [h for h, _, _ in series]
    first, last = min(hours), max(hours)

    def points(values, low, high):
        span = (high - low) or 1.0
        xs = lambda h: 2 + (width - 4) * ((h - first) / (last - first) if last > first else 0.5)
        ys = lambda v: height - 2 - (height - 4) * ((v - low) / span if high > low else 0.5)
        return " ".join("%.1f,%.1f" % (xs(h), ys(v)) for h, v in values)

    tip = "; ".join("h%d: %s/s, %s" % (h, "-" if r is None else "%.0f" % r, "-" if t is None else "%g C" % t)
                    for h, r, t in series)
    parts = ['<svg class="plot" width="%d" height="%d" viewBox="0 0 %d %d"><title>%s</title>'
             % (width, height, width, height, escape(tip))]
    # The rate from 0, so that a throttled hour shows as a dip and the hours'
    # noise of a percent does not; the temperature over 30 to 90 C or beyond.
    scales = {"rate": lambda vs: (0.0, max(vs)),
              "temp": lambda vs: (min([30.0] + vs), max([90.0] + vs))}
    for name, values in (("rate", rates), ("temp", temps)):
        if not values:
            continue
        low, high = scales[name]([v for _, v in values])
        if len(values) > 1:
            parts.append('<polyline class="%s" points="%s"/>' % (name, points(values, low, high)))
        else:  # one hour: a dot
            x, y = points(values, low, high).split(",")
            parts.append('<circle class="%s" cx="%s" cy="%s" r="2"/>' % (name, x, y))
    parts.append("</svg>")
    return "".join(parts)


def verdict_style():
    """One CSS rule a verdict, so that each of thousands of cells names a class only."""
    return "".join("#grid td.%s{background:%s}" % (verdict, colour) for verdict, colour in COLOURS.items())


def write_html(result, out, title="kaldo burn-in report"):
    rows = result["rows"]
    cpus = sorted({row["cpu"] for row in rows}, key=cpu_order)
    cells = {}
    for row in rows:  # several instances on one host and CPU: the cell shows the worst
        key = (row["host"], row["cpu"])
        if key not in cells or RANK[row["verdict"]] < RANK[cells[key]["verdict"]]:
            cells[key] = row
    counts = result["verdicts"]
    w = out.write
    w("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>%s</title>\n<style>%s</style>\n"
      "<script>%s</script></head><body>\n" % (escape(title), STYLE + verdict_style(), SCRIPT))
    w("<h1>%s</h1>\n<p id=\"summary\">%d instances on %d hosts: %s. Status %d.</p>\n" % (
        escape(title), len(rows), len(result["hosts"]),
        escape(", ".join("%d %s" % (counts[v], v) for v in VERDICTS if counts[v]) or "no record of kaldo"),
        result["status"]))
    w("<p class=\"legend\">%s &nbsp; plot: <span style=\"background:#1e88e5\">rate</span>"
      "<span style=\"background:#e53935\">temperature</span> per hour</p>\n"
      % "".join('<span style="background:%s">%s</span>' % (COLOURS[v], v) for v in VERDICTS))
    w("<p><button type=\"button\" id=\"by-host\" onclick=\"sortGrid('host')\">sort by host</button>"
      "<button type=\"button\" id=\"by-verdict\" onclick=\"sortGrid('verdict')\">sort by verdict</button></p>\n")
    w("<table id=\"grid\" data-sorted=\"host\"><thead><tr><th>host</th><th>serial</th><th>rate, temperature</th>%s"
      "</tr></thead>\n<tbody id=\"grid-body\">\n" % "".join('<th class="cpu">%s</th>' % escape(c) for c in cpus))
    for order, host in enumerate(result["hosts"]):
        name = host["host"]
        w('<tr data-host="%s" data-rank="%d" data-order="%d"><td class="host">%s</td><td>%s</td><td>%s</td>'
          % (escape(name), RANK[host["verdict"]], order, escape(name), escape(host["serial"] or "-"),
             plot([(h["hour"], h["rate"], h["temperature"]) for h in host["hours"]], host["median_rate"])))
        for cpu in cpus:
            row = cells.get((name, cpu))
            if row is None:
                w("<td></td>")
                continue
            tip = "%s cpu %s: %s%s" % (name, cpu, row["verdict"], ": " + row["reason"] if row["reason"] else "")
            w('<td class="cell %s" data-cpu="%s" data-verdict="%s" title="%s">%s</td>'
              % (row["verdict"], escape(cpu), row["verdict"], escape(tip),
                 "" if row["verdict"] == "PASS" else row["verdict"][0]))
        w("</tr>\n")
    w("</tbody></table>\n")

    bad = [row for row in rows if row["verdict"] != "PASS"]
    w("<h2>Not passed (%d)</h2>\n" % len(bad))
    if bad:
        w("<table id=\"failures\"><thead><tr>%s</tr></thead><tbody>\n"
          % "".join("<th>%s</th>" % escape(h) for h in TABLE_HEAD))
        for row in bad:
            w('<tr data-host="%s" data-cpu="%s" data-verdict="%s">%s</tr>\n'
              % (escape(row["host"]), escape(row["cpu"]), row["verdict"],
                 "".join("<td>%s</td>" % escape(c) for c in table_cells(row))))
        w("</tbody></table>\n")
    split = [g for g in result["digest_groups"] if len(g["digests"]) > 1]
    if split:
        w("<h2>Known-answer digests that disagree</h2>\n<ul id=\"digests\">\n")
        for g in split:
            w("<li>%s, build %s, %s: %s; majority %s</li>\n" % (
                escape(g["model"]), escape(g["build"]), escape(g["libc"]),
                escape(", ".join("%s on %d CPU%s" % (d, n, "" if n == 1 else "s") for d, n in g["digests"].items())),
                escape(g["majority"] or "none")))
        w("</ul>\n")
    malformed = result["malformed"]
    if malformed["count"]:
        w("<h2>Malformed lines (%d)</h2>\n<ul id=\"malformed\">\n" % malformed["count"])
        for item in malformed["named"]:
            w("<li><code>%s</code>: %s: <code>%s</code></li>\n"
              % (escape(item["where"]), escape(item["reason"]), escape(item["line"])))
        w("</ul>\n")
    w("</body></html>\n")


__all__ = ["write_html", "digest_text", "natural"]
