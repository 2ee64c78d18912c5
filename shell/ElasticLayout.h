// Fitting a window laid out in fixed pixels into a smaller area: its elastic controls (the lists)
// give up height or width, and everything below or to the right of them moves up or left.
//
// Along one axis the layout is warped: the bands that elastic controls span, less every place
// where another control that holds no controls lies (a button, a label, a field: they never
// shrink), are compressed evenly, so that a coordinate before a band stays, one after it moves
// back by the band's cut, and one inside it moves back by its share. Every control's edges, in
// the form's coordinates, go through the warp, at every depth: a list shrinks and its group box
// with it, a button below or to the right of it moves, two lists side by side shrink together.
// A band keeps at least a third of its length: the cut stops there, so a window may still be
// larger than a very small area.
//
// Nothing is owned here; the controls are moved and resized in place. Nothing raises.
#pragma once

#include <vector>

class TControl;
class TWinControl;

// A range [Start, End) along one axis, in the form's client coordinates.
struct TSpan {
  int Start;
  int End;
};

class TAxisWarp {
 public:
  TAxisWarp() = default;
  // Cuts up to Deficit pixels from Bands (overlapping ones merged), in proportion to their
  // lengths.
  TAxisWarp(std::vector<TSpan> Bands, int Deficit);

  // The coordinate after the warp.
  int Map(int Coordinate) const;
  // The pixels the warp cuts in all.
  int Cut() const { return FCut; }

 private:
  struct TBand {
    TSpan Span;
    int Cut;
  };
  std::vector<TBand> FBands;  // in order, not overlapping
  int FCut = 0;
};

// The bands along one axis (Vertical: rows, else columns) that Elastic controls of Form may
// give up: their spans less the spans of every control of Form that is neither elastic nor holds
// controls.
std::vector<TSpan> ElasticBands(const TWinControl& Form, const std::vector<TControl*>& Elastic,
                                bool Vertical);

// Moves and resizes every control on Form (at any depth) through the two warps. The form's own
// size is the caller's business.
void WarpControls(TWinControl& Form, const TAxisWarp& X, const TAxisWarp& Y);
