#ifndef LAMPWINDOW_H
#define LAMPWINDOW_H

#include <QPoint>
#include <QRect>

// The lamp window as a person finds it on the screen: where its controls lie
// in its client area. tst_mainwindow checks each entry against the window
// that the description builds, so the table cannot drift from it.
namespace LampWindow {

// Where a person clicks each control: inside it, away from its edges.
inline constexpr QPoint Einschalten(85, 140); // BtAn
inline constexpr QPoint Ausschalten(85, 172); // BtAus
inline constexpr QPoint Ende(77, 388);        // BtEnde
inline constexpr QPoint Lampe(100, 280);      // PnL
// The picture view Image1: what of a picture it shows, from its top-left.
inline constexpr QRect Picture(128, 16, 165, 191);
// The label under the lamp panel (LbL) with the longest of its texts.
inline constexpr QRect LampText(40, 296, 90, 17);

} // namespace LampWindow

#endif
