// The pages' one style sheet, served as /seiten/stil.css: the security
// policy allows no inline style, so every rule lives here.
#include <string_view>

namespace trovik::seiten {

extern const std::string_view kStil;

const std::string_view kStil = R"css(
:root { color-scheme: light; --text: #1b1f24; --leise: #57606a; --linie: #d0d7de; --akzent: #0b5cad; --balken: #2f6db5; --fehler: #a40e26; }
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
.paar { display: flex; flex-wrap: wrap; gap: 1rem 2rem; align-items: flex-start; }
.paar > svg { flex: 1 1 28rem; max-width: 40rem; }
.paar > table { flex: 0 1 auto; }
svg.diagramm { width: 100%; height: auto; font-size: 12px; }
svg .balken { fill: var(--balken); }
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
)css";

}  // namespace trovik::seiten
