#!/usr/bin/env python3
"""Draws the Markdown table that scripts/bench prints as an SVG bar chart: each job's speed over ffmpeg's, on one core
and on all, with a line where the two are equal and a tick at each aim.

    scripts/bench 'decode|encode' --runs 1 | tee bench/results.md | bench/chart.py > docs/speed.svg
"""

import html
import re
import sys

ROW_HEIGHT = 22
LABEL_WIDTH = 330
PLOT_WIDTH = 420
TOP = 34
COLOURS = {"one core": "#3b6ea8", "all cores": "#9cc0e6"}


def ratio(cell):
    """The speed and the aim of a cell such as "0.83x (aim 0.6)"; None where the cell holds no measurement."""
    match = re.match(r"\s*([\d.]+)x(?:\s*\((?:aim|BELOW) ([\d.]+)\))?", cell)
    if not match:
        return None, None
    return float(match.group(1)), float(match.group(2)) if match.group(2) else None


def read_rows(lines):
    rows = []
    for line in lines:
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) < 3 or cells[0] in ("job", "---"):
            continue
        one, aim_one = ratio(cells[1])
        every, aim_every = ratio(cells[2])
        if one is not None:
            rows.append((cells[0], [("one core", one, aim_one), ("all cores", every, aim_every)]))
    return rows


def draw(rows):
    largest = max([2.0] + [value for _, bars in rows for _, value, _ in bars if value])
    scale = PLOT_WIDTH / largest
    height = TOP + ROW_HEIGHT * len(rows) + 30
    width = LABEL_WIDTH + PLOT_WIDTH + 110
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" font-family="sans-serif" '
           f'font-size="12"><rect width="100%" height="100%" fill="white"/>']
    legend_x = LABEL_WIDTH
    for name, colour in COLOURS.items():
        out.append(f'<rect x="{legend_x}" y="8" width="12" height="12" fill="{colour}"/>'
                   f'<text x="{legend_x + 16}" y="18">{name}</text>')
        legend_x += 100
    out.append(f'<text x="{legend_x}" y="18">| aim</text>')
    for index, (job, bars) in enumerate(rows):
        y = TOP + index * ROW_HEIGHT
        out.append(f'<text x="{LABEL_WIDTH - 8}" y="{y + 14}" text-anchor="end">{html.escape(job)}</text>')
        values = [value for _, value, _ in bars if value is not None]
        label = " / ".join(f"{value:.2f}x" for value in values)
        out.append(f'<text x="{LABEL_WIDTH + max(values) * scale + 6:.1f}" y="{y + 14}">{label}</text>')
        for offset, (name, value, aim) in enumerate(bars):
            bar_y = y + 2 + offset * 9
            if value is not None:
                out.append(f'<rect x="{LABEL_WIDTH}" y="{bar_y}" width="{value * scale:.1f}" height="8" '
                           f'fill="{COLOURS[name]}"/>')
            if aim is not None:
                out.append(f'<line x1="{LABEL_WIDTH + aim * scale:.1f}" x2="{LABEL_WIDTH + aim * scale:.1f}" '
                           f'y1="{bar_y - 1}" y2="{bar_y + 9}" stroke="black" stroke-width="2"/>')
    bottom = TOP + ROW_HEIGHT * len(rows)
    for tick in range(int(largest) + 1):
        x = LABEL_WIDTH + tick * scale
        out.append(f'<line x1="{x:.1f}" x2="{x:.1f}" y1="{TOP - 4}" y2="{bottom}" stroke="#888" '
                   f'stroke-dasharray="{"none" if tick == 1 else "2,3"}"/>'
                   f'<text x="{x:.1f}" y="{bottom + 14}" text-anchor="middle">{tick}x</text>')
    out.append(f'<text x="{LABEL_WIDTH + scale:.1f}" y="{bottom + 27}" text-anchor="middle">as fast as ffmpeg</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


if __name__ == "__main__":
    source = open(sys.argv[1], encoding="utf-8") if len(sys.argv) > 1 else sys.stdin
    rows = read_rows(source)
    if not rows:
        sys.exit("no measured row in the table")
    sys.stdout.write(draw(rows))
