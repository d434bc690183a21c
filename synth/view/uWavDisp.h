#pragma once
// The waveform view: draws the samples of the current run on the main window's paint box.
//
// It keeps its own copy of every sample handed to the audio output (TWavDispHistory) and paints
// three layers: a compressed overview of the whole history (light cyan), a red cursor with a
// readout of the sample under it, and a grey one-pixel-per-sample detail trace of the stretch the
// cursor selects. Moving the mouse across the box moves the cursor and, in proportion, the
// stretch shown in detail; with the cursor dragged to or past the right edge the detail trace
// follows the newest samples as they arrive.
//
// The view does not own the paint box. It takes over the box's paint and mouse-move events with
// an event filter and passes every event on to the box's own handlers afterwards; attaching to
// another box (or to none) gives the first box its events and mouse tracking back.

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "uWavDispMath.h"

class QPainter;

namespace nelvora {

class TWavDispOnPaintBox : public TWavDispHistory {
public:
    TWavDispOnPaintBox();
    ~TWavDispOnPaintBox() override;

    // Stores the rate (for the readout), gives a previously attached box back its events, and
    // takes over box's paint and mouse-move events. Attaching the same box again is harmless.
    void AttachPaintBox(QWidget* box, std::int32_t sampleRate);
    QWidget* PaintBox() const { return FPaintBox; }
    std::int32_t Cursor() const { return CursorX; }

    // The paint box's mouse move: a new column moves the cursor and asks for a repaint.
    void PaintBoxMouseMove(QObject* sender, Qt::KeyboardModifiers shift, int x, int y);
    // The paint box's paint event: draws the view with the cursor where the mouse left it.
    void PaintBoxPaint(QObject* sender);

    // Draws the three layers for mouse column x on a surface of the given size (the paint box's
    // while it paints, or an image). Normalises the cursor column as a side effect.
    void PaintWave(QPainter& painter, QSize size, int x);

    // Appended to the cursor readout for the sample under the cursor (the script line behind
    // it), and told of a click on the box with the sample under the mouse. Both optional.
    std::function<std::string(std::int32_t sample)> SampleNote;
    std::function<void(std::int32_t sample)> OnSampleClick;

    static constexpr QRgb kOverviewColour = 0xFFDFFFFF; // light cyan
    static constexpr QRgb kCursorColour = 0xFFFF0000;   // red
    static constexpr QRgb kTraceColour = 0xFF808080;    // grey

protected:
    void RequestRepaint() override;

private:
    class Hooks;
    void Detach();

    QPointer<QWidget> FPaintBox;
    bool FSavedMouseTracking = false;
    std::unique_ptr<Hooks> FHooks;
};

} // namespace nelvora
