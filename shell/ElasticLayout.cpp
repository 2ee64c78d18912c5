/*
 * Shrinks a fixed-pixel layout along each axis: ElasticBands finds the stretches covered by
 * elastic controls and nothing rigid, TAxisWarp spreads a pixel deficit over them, and
 * WarpControls sends every control's edges, in form coordinates, through one warp per axis.
 * collect lists parents before children, which WarpControls needs to turn each new rectangle back
 * into its parent's coordinates.
 */
#include "shell/ElasticLayout.h"

#include <QWidget>
#include <algorithm>
#include <map>

#include "shell/Control.h"

namespace {

// What a band keeps at least: a third of its length.
constexpr int kKeptPart = 3;

// Where a control lies in its form's client area.
QRect inForm(const TControl& Control) {
  const QWidget* widget = Control.Widget();
  const QWidget* form = widget->window();
  return QRect(widget->mapTo(form, QPoint(0, 0)), widget->size());
}

struct TPlaced {
  TControl* Control;
  QRect Before;  // in the form's coordinates
};

// Every control on Container, parents before their children.
void collect(const TWinControl& Container, std::vector<TPlaced>& Placed) {
  for (int i = 0; i < Container.GetControlCount(); ++i) {
    TControl* control = Container.GetControl(i);
    Placed.push_back({control, inForm(*control)});
    if (auto* inner = dynamic_cast<TWinControl*>(control)) collect(*inner, Placed);
  }
}

}  // namespace

TAxisWarp::TAxisWarp(std::vector<TSpan> Bands, int Deficit) {
  std::sort(Bands.begin(), Bands.end(),
            [](const TSpan& A, const TSpan& B) { return A.Start < B.Start; });
  std::vector<TSpan> merged;
  for (const TSpan& band : Bands) {
    // Empty bands are dropped; a band that only touches the previous one stays separate.
    if (band.End <= band.Start) continue;
    if (!merged.empty() && band.Start < merged.back().End)
      merged.back().End = std::max(merged.back().End, band.End);
    else
      merged.push_back(band);
  }
  int length = 0;
  for (const TSpan& band : merged) length += band.End - band.Start;
  if (Deficit <= 0 || length == 0) return;
  for (const TSpan& band : merged) {
    const int own = band.End - band.Start;
    // Each share is Deficit in proportion to the band's length, rounded up, capped at own - own /
    // 3: bands [100,300) and [400,500) with a deficit of 60 get cuts of 40 and 20.
    const int share = static_cast<int>((static_cast<long long>(Deficit) * own + length - 1) / length);
    const int cut = std::min(share, own - own / kKeptPart);
    FBands.push_back({band, cut});
    FCut += cut;
  }
}

int TAxisWarp::Map(int Coordinate) const {
  int moved = Coordinate;
  for (const TBand& band : FBands) {
    const int own = band.Span.End - band.Span.Start;
    if (Coordinate >= band.Span.End)
      moved -= band.Cut;
    else if (Coordinate > band.Span.Start)
      moved -= static_cast<int>(static_cast<long long>(band.Cut) * (Coordinate - band.Span.Start) / own);
  }
  return moved;
}

namespace {

TSpan spanOf(const QRect& R, bool Vertical) {
  return Vertical ? TSpan{R.top(), R.top() + R.height()} : TSpan{R.left(), R.left() + R.width()};
}

// Span less Hole: nothing, one piece or two.
std::vector<TSpan> subtract(const TSpan& Span, const TSpan& Hole) {
  if (Hole.End <= Span.Start || Hole.Start >= Span.End) return {Span};
  std::vector<TSpan> rest;
  if (Hole.Start > Span.Start) rest.push_back({Span.Start, Hole.Start});
  if (Hole.End < Span.End) rest.push_back({Hole.End, Span.End});
  return rest;
}

}  // namespace

std::vector<TSpan> ElasticBands(const TWinControl& Form, const std::vector<TControl*>& Elastic,
                                bool Vertical) {
  std::vector<TSpan> bands;
  for (TControl* control : Elastic) bands.push_back(spanOf(inForm(*control), Vertical));
  std::vector<TPlaced> placed;
  collect(Form, placed);
  for (const TPlaced& p : placed) {
    const auto* container = dynamic_cast<const TWinControl*>(p.Control);
    // A control holding children, such as a group box, may shrink with its contents, so it does
    // not block a band; an empty container counts as rigid.
    const bool holds = container && container->GetControlCount() > 0;
    if (holds || std::find(Elastic.begin(), Elastic.end(), p.Control) != Elastic.end()) continue;
    std::vector<TSpan> rest;
    for (const TSpan& band : bands)
      for (const TSpan& piece : subtract(band, spanOf(p.Before, Vertical))) rest.push_back(piece);
    bands = rest;
  }
  return bands;
}

void WarpControls(TWinControl& Form, const TAxisWarp& X, const TAxisWarp& Y) {
  if (X.Cut() == 0 && Y.Cut() == 0) return;
  std::vector<TPlaced> placed;
  collect(Form, placed);
  // All the new places first, from the layout as designed; then each control placed in its
  // parent, whose own new place is known.
  std::map<const TControl*, QRect> after;
  for (const TPlaced& p : placed) {
    const int left = X.Map(p.Before.left());
    const int top = Y.Map(p.Before.top());
    after[p.Control] = QRect(left, top, X.Map(p.Before.left() + p.Before.width()) - left,
                             Y.Map(p.Before.top() + p.Before.height()) - top);
  }
  for (const TPlaced& p : placed) {
    const TWinControl* parent = p.Control->GetParent();
    // Children are placed relative to their parent's warped top-left, already in after since every
    // parent was collected; controls directly on the form keep form coordinates.
    const QPoint origin = parent && parent != &Form ? after.at(parent).topLeft() : QPoint(0, 0);
    const QRect r = after.at(p.Control).translated(-origin);
    p.Control->SetBounds(r.left(), r.top(), r.width(), r.height());
  }
}
