// The pages' one style sheet, served as /seiten/stil.css: the security
// policy allows no inline style, so every rule lives here.
#include <string_view>

namespace trovik::seiten {

extern const std::string_view kStil;
std::string_view Stilblatt();

const std::string_view kStil = R"css(
:root { color-scheme: light; --text: #1b1f24; --leise: #57606a; --linie: #d0d7de; --akzent: #0b5cad; --fehler: #a40e26; }
* { box-sizing: border-box; }
body { margin: 0; font-family: system-ui, "Segoe UI", "DejaVu Sans", sans-serif; font-size: 16px; line-height: 1.5; color: var(--text); background: #fff; }
header { display: flex; flex-wrap: wrap; align-items: center; gap: 0.5rem 1.5rem; padding: 0.5rem 1.5rem; border-bottom: 1px solid var(--linie); background: #f6f8fa; }
.marke { font-weight: 700; margin: 0; }
nav ul { list-style: none; display: flex; flex-wrap: wrap; gap: 0.25rem 1rem; margin: 0; padding: 0; }
nav a { color: var(--akzent); text-decoration: none; }
nav a[aria-current="page"] { font-weight: 700; text-decoration: underline; }
form.abmelden { margin-left: auto; display: flex; align-items: center; gap: 0.5rem; }
main { max-width: 78rem; padding: 1rem 1.5rem 3rem; }
h1 { font-size: 1.6rem; margin: 0.5rem 0 1rem; }
h2 { font-size: 1.25rem; margin: 2rem 0 0.5rem; }
h3 { font-size: 1.05rem; margin: 1.5rem 0 0.5rem; }
a { color: var(--akzent); }
table { border-collapse: collapse; margin: 0.5rem 0 1rem; }
th, td { border: 1px solid var(--linie); padding: 0.25rem 0.6rem; text-align: left; vertical-align: top; }
thead th { background: #f6f8fa; }
td.zahl, th.zahl { text-align: right; font-variant-numeric: tabular-nums; }
td.verborgen { color: var(--leise); font-style: italic; }
span.verborgen { color: var(--leise); font-style: italic; }
table.haltung td { white-space: nowrap; }
table.haltung tbody th { min-width: 10em; }
.paar { display: flex; flex-wrap: wrap; gap: 1rem 2rem; align-items: flex-start; }
.paar > svg { flex: 1 1 28rem; max-width: 40rem; }
.paar > table { flex: 0 1 auto; }
svg.diagramm { width: 100%; height: auto; font-size: 12px; }
svg .gitter { stroke: #e6e9ed; stroke-width: 1; }
svg .achse { stroke: var(--text); stroke-width: 1; }
svg text { fill: var(--text); }
svg .verborgen, svg .skala { fill: var(--leise); }
svg .verborgen { font-style: italic; }
form.feld { display: grid; grid-template-columns: max-content minmax(12rem, 24rem); gap: 0.5rem 1rem; align-items: center; margin: 0.5rem 0 1rem; }
form.feld button { grid-column: 2; justify-self: start; }
form.zeile { display: inline; }
fieldset { border: 1px solid var(--linie); margin: 0.5rem 0 1rem; }
form.feld fieldset { grid-column: 1 / -1; margin: 0; }
form.feld fieldset label { margin-right: 1rem; }
a.knopf { display: inline-block; padding: 0.3rem 0.9rem; border: 1px solid var(--akzent); color: var(--akzent); text-decoration: none; }
input, select, button { font: inherit; }
button { padding: 0.2rem 0.8rem; }
button.gefahr { color: #fff; background: var(--fehler); border: 1px solid var(--fehler); }
.meldung { border-left: 4px solid var(--akzent); padding: 0.5rem 1rem; background: #eef5fc; }
.fehler { border-left: 4px solid var(--fehler); padding: 0.5rem 1rem; background: #fbeef0; white-space: pre-wrap; }
.geheim { font-family: ui-monospace, "DejaVu Sans Mono", monospace; word-break: break-all; background: #f6f8fa; padding: 0.5rem; border: 1px solid var(--linie); }
pre { white-space: pre-wrap; word-break: break-all; background: #f6f8fa; padding: 0.5rem; border: 1px solid var(--linie); }
.leise { color: var(--leise); }
.klein { font-size: 0.85em; }
.kontakt { white-space: pre-line; }
.sprung { position: absolute; left: -999px; top: 0; padding: 0.5rem 1rem; background: #fff; z-index: 10; }
.sprung:focus { left: 0.5rem; }
:focus-visible { outline: 3px solid #e08600; outline-offset: 2px; }
a:focus-visible, button:focus-visible, select:focus-visible, input:focus-visible, [tabindex]:focus-visible { outline: 3px solid #e08600; outline-offset: 2px; }
.rollen { max-width: 100%; overflow-x: auto; }
.rollen table { margin-top: 0; }
figure.trend { margin: 0; flex: 1 1 26rem; max-width: 42rem; min-width: 0; }
.paar > .rollen { min-width: 0; flex: 0 1 auto; }
svg.trend { font-size: 13px; }
svg .offen { fill: #f1f1f1; }
svg .offen-text { fill: var(--leise); font-style: italic; }
svg polyline.reihe { fill: none; stroke-width: 2.5; }
svg .r0 { stroke: #2f6db5; fill: #2f6db5; } svg .r1 { stroke: #c2410c; fill: #c2410c; } svg .r2 { stroke: #15803d; fill: #15803d; }
svg .r3 { stroke: #7e22ce; fill: #7e22ce; } svg .r4 { stroke: #a16207; fill: #a16207; } svg .r5 { stroke: #0e7490; fill: #0e7490; }
svg .r6 { stroke: #be185d; fill: #be185d; } svg .r7 { stroke: #475569; fill: #475569; }
svg polyline.r0, svg polyline.r1, svg polyline.r2, svg polyline.r3, svg polyline.r4, svg polyline.r5, svg polyline.r6, svg polyline.r7 { fill: none; }
ul.legende { list-style: none; padding: 0; display: flex; flex-wrap: wrap; gap: 0.25rem 1rem; }
.farbe.r0 { background: #2f6db5; } .farbe.r1 { background: #c2410c; } .farbe.r2 { background: #15803d; } .farbe.r3 { background: #7e22ce; }
.farbe.r4 { background: #a16207; } .farbe.r5 { background: #0e7490; } .farbe.r6 { background: #be185d; } .farbe.r7 { background: #475569; }
ul.legende .farbe { display: inline-block; width: 0.9em; height: 0.9em; margin-right: 0.35em; vertical-align: -0.1em; }
tr.offen th, tr.offen td { background: #f6f6f6; }
.hinweis { border-left: 4px solid #e08600; padding: 0.5rem 1rem; background: #fff6e6; }
@media (max-width: 40rem) {
  header, main { padding-left: 0.75rem; padding-right: 0.75rem; }
  form.feld { grid-template-columns: minmax(0, 1fr); }
  select, input { max-width: 100%; }
  form.feld button { grid-column: 1; }
  svg.trend { font-size: 16px; }
  form.abmelden { margin-left: 0; }
}
@media print { header, .sprung, form { display: none; } }
)css";

std::string_view Stilblatt() { return kStil; }

}  // namespace trovik::seiten
