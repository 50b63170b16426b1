"""The chart of the benchmark's ratios."""


def bar_chart_svg(bars):
    """A horizontal bar chart of program/reference ratios with each goal marked."""
    width, left, row, top = 640, 250, 26, 30
    scale_max = max([1.25] + [min(b[1], 3.0) * 1.05 for b in bars if b[1] == b[1]])
    x = lambda v: left + (width - left - 20) * min(v, scale_max) / scale_max  # noqa: E731
    height = top + row * len(bars) + 30
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
             f'font-family="sans-serif" font-size="12">',
             f'<text x="{left}" y="18">program / reference (1.0 = equal; tick = goal)</text>',
             f'<line x1="{x(1)}" y1="{top - 6}" x2="{x(1)}" y2="{height - 24}" stroke="#888" '
             f'stroke-dasharray="3,3"/>']
    for i, (label, value, goal, met) in enumerate(bars):
        y = top + i * row
        colour = "#4a8" if met else "#d64"
        parts.append(f'<text x="{left - 8}" y="{y + 15}" text-anchor="end">{label}</text>')
        if value == value:
            parts.append(f'<rect x="{left}" y="{y + 3}" width="{x(value) - left:.1f}" height="16" '
                         f'fill="{colour}"/>')
            parts.append(f'<text x="{x(value) + 4:.1f}" y="{y + 15}">{value:.3f}</text>')
        if goal is not None:
            parts.append(f'<line x1="{x(goal):.1f}" y1="{y}" x2="{x(goal):.1f}" y2="{y + 22}" '
                         f'stroke="#000" stroke-width="2"/>')
    parts.append(f'<text x="{left}" y="{height - 8}">0</text>')
    parts.append(f'<text x="{x(1) - 8:.1f}" y="{height - 8}">1.0</text>')
    parts.append("</svg>")
    return "\n".join(parts) + "\n"
