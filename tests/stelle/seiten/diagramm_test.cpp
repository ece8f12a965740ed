#include "stelle/seiten/diagramm.h"

#include <gtest/gtest.h>

#include "stelle/seiten/markup.h"

namespace trovik::seiten {
namespace {

TEST(Diagramm, WithheldCellsAreNeverDrawn) {
  Diagramm d;
  d.Titel = "Anfragen je Woche an <Böse>";
  d.Beschreibung = "2026-W01: 40; 2026-W02: weniger als 5";
  d.Achse = "Anfragen";
  d.Schwelle = 5;
  d.Balken = {{"2026-W01", 40}, {"2026-W02", std::nullopt}, {"\"><script>x</script>", 0}};
  const std::string svg = Svg(d, "d1");
  // Two drawn bars (40 and 0), none for the withheld week.
  std::size_t rects = 0;
  for (std::size_t p = 0; (p = svg.find("<rect", p)) != std::string::npos; ++p) ++rects;
  EXPECT_EQ(rects, 2u);
  EXPECT_NE(svg.find(">weniger als 5</text>"), std::string::npos);
  EXPECT_NE(svg.find("<title id=\"d1-titel\">Anfragen je Woche an &lt;Böse&gt;</title>"), std::string::npos);
  EXPECT_NE(svg.find("aria-labelledby=\"d1-titel d1-text\""), std::string::npos);
  EXPECT_EQ(svg.find("<script"), std::string::npos);
  EXPECT_NE(svg.find("role=\"img\""), std::string::npos);
  // The largest bar spans the axis up to the rounded maximum (40 -> ticks of 10).
  EXPECT_NE(svg.find(">40</text>"), std::string::npos);
  EXPECT_TRUE(test::Maengel("<html lang=\"de\">" + svg + "</html>").empty());
}

TEST(Diagramm, AllWithheldDrawsAxisOnly) {
  Diagramm d;
  d.Titel = "t";
  d.Schwelle = 7;
  d.Balken = {{"a", std::nullopt}, {"b", std::nullopt}};
  const std::string svg = Svg(d, "x");
  EXPECT_EQ(svg.find("<rect"), std::string::npos);
  EXPECT_NE(svg.find("weniger als 7"), std::string::npos);
}

TEST(Diagramm, TickSteps) {
  struct {
    std::int64_t hoechst, schritt;
  } faelle[] = {{0, 1}, {5, 1}, {6, 2}, {10, 2}, {11, 5}, {40, 10}, {99, 20}, {1000, 200}, {123456, 50000}};
  for (const auto& f : faelle) EXPECT_EQ(Schritt(f.hoechst), f.schritt) << f.hoechst;
}

}  // namespace
}  // namespace trovik::seiten
