// The small value types of the component layer: colours, font and form styles,
// event signatures.
#pragma once

#include <cstdint>
#include <functional>

#include "vcl/property.h"

namespace vcl {

class TObject;

// Colours: an RGB value 0x00BBGGRR, or a system colour (high byte 0xFF) that a
// toolkit resolves with ColorToRGB.
using TColor = std::int32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clWindowText = static_cast<TColor>(0xFF000008);
inline constexpr TColor clBtnFace = static_cast<TColor>(0xFF00000F);
inline constexpr TColor clWindow = static_cast<TColor>(0xFF000005);
inline constexpr TColor clInactiveBorder = static_cast<TColor>(0xFF00000B);

// The fixed RGB of every colour (0x00RRGGBB, the order Qt's QColor::fromRgb
// reads). The system colours take the values of the default Windows 7 scheme,
// the look the window was designed in: button face #F0F0F0, inactive border
// #F4F7FC, window white, window text black. Nothing is read from the desktop,
// so the window looks the same everywhere and tests can pin it.
std::uint32_t ColorToRGB(TColor color);

using TFontCharset = std::uint8_t;
inline constexpr TFontCharset ANSI_CHARSET = 0;
inline constexpr TFontCharset DEFAULT_CHARSET = 1;

enum class TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using enum TFontStyle;
using TFontStyles = Set<TFontStyle>;

enum class TBorderIcon { biSystemMenu, biMinimize, biMaximize, biHelp };
using enum TBorderIcon;
using TBorderIcons = Set<TBorderIcon>;

enum class TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
using enum TFormBorderStyle;

enum class TFormStyle { fsNormal, fsStayOnTop };
using enum TFormStyle;

enum class TPosition { poDesigned, poScreenCenter };
using enum TPosition;

enum class TComboBoxStyle { csDropDown, csDropDownList };
using enum TComboBoxStyle;

// What a form does once its OnClose handler has run.
enum class TCloseAction { caNone, caHide, caFree, caMinimize };
using enum TCloseAction;

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;

// Binds a form's handler method to an event: `btnExit->OnClick = Bind(this, &TForm1::btnExitClick);`
template <class C>
TNotifyEvent Bind(C* object, void (C::*handler)(TObject*)) {
  return [object, handler](TObject* sender) { (object->*handler)(sender); };
}
template <class C>
TCloseEvent Bind(C* object, void (C::*handler)(TObject*, TCloseAction&)) {
  return [object, handler](TObject* sender, TCloseAction& action) { (object->*handler)(sender, action); };
}

}  // namespace vcl
