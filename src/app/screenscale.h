#ifndef SCREENSCALE_H
#define SCREENSCALE_H

// How the window follows the desktop's scale; the one place where it is
// decided. The stored geometry is in the desktop's logical pixels, and the
// toolkit maps it onto the screen at the scale that the desktop states: on
// X11 the font resolution (Xft.dpi, 96 dpi being scale 1), QT_SCALE_FACTOR
// and QT_SCREEN_SCALE_FACTORS; on Wayland the output's scale.
//
// At a whole scale s every stored pixel is s x s screen pixels: the client
// area is 313s x 409s, the lamp, its outline and the bevels are drawn at s
// times their size, each picture pixel becomes an s x s block (pictures are
// never smoothed), and the text is drawn at the screen's own resolution, so
// it is sharp. The fonts keep their size in logical pixels at every scale
// (the toolkit reports 96 dpi logical), so each caption fits its control
// and each label measures what it measures at scale 1.
//
// A fractional scale is passed through unrounded, whichever platform states
// it. (A Wayland output states a whole scale to this toolkit; a compositor
// at a fractional one shows the window's buffers of the next whole scale
// reduced.) Rounding it to a whole scale would hand the rest to the font
// resolution instead (Xft.dpi 144 rounded up to scale 2 leaves 72 dpi
// logical), so the fonts would shrink against the stored geometry and the
// labels and captions would no longer measure as at scale 1. Unrounded, the
// text keeps its size and a picture pixel covers one or two screen pixels
// in each direction: uneven, never blurred.
namespace ScreenScale {

// Sets the rule for the toolkit; called before the toolkit starts.
void FollowDesktop();

} // namespace ScreenScale

#endif
