#pragma once
// The graphics sub-object of the root object: the one main window of the
// process with its system menu ("Settings": "Size" and "Volume"), the message
// pump the main loop runs every frame, the renderer and the texture table.
//
// The client area is always the game view of W x H game pixels at an integer
// scale s, surrounded by a margin of 40 window pixels that the tuning GUI
// fills: (W*s + 80) x (H*s + 80) window pixels, the view at (40, 40).
//
// The window is a captioned pop-up on the desktop, or in tool mode a child
// window filling the client area of the IDE's window.

#include "core/KvFixed.h"
#include "core/KvTypes.h"

struct KvGameDef;
struct KvGraphicsResource;
struct KvRendererBase;
struct KvTextureSlot;

struct KvGraphics {
    // System-menu commands: multiples of 16 below the system's own range.
    static constexpr u32 kCommandMute = 0xE000;
    static constexpr u32 kCommandVolume25 = 0xE010;
    static constexpr u32 kCommandVolume50 = 0xE020;
    static constexpr u32 kCommandVolume75 = 0xE030;
    static constexpr u32 kCommandVolume100 = 0xE040;
    static constexpr u32 kCommandSize1 = 0xE050;
    static constexpr u32 kCommandSize2 = 0xE060;
    static constexpr u32 kCommandSize3 = 0xE070;
    static constexpr i32 kMargin = 40;          // window pixels around the game view on every side

    i32 currentTextureSet;              // texture set for texture resources created from now on
    void* mainWindow;                   // HWND
    void* volumeMenu;                   // HMENU of the "Volume" popup
    void* sizeMenu;                     // HMENU of the "Size" popup
    char16_t* texturePathPool;          // texture table
    i32 textureCount;
    KvTextureSlot* textureTable;
    u32 presentedFrames;                // the main loop adds 1 after each EndFrame; the IDE statistics read it
    i32 quitFlag;                       // 1 once the pump took the quit message; never cleared
    void* parentWindow;                 // the IDE's window in tool mode, else null
    KvRendererBase* renderer;           // null until a renderer exists
    i32 replayCursorVisible;            // 1 at start; SetMouseVisible / GetMouseVisible
    KvGraphicsResource* cursorTexture;  // the replay cursor, from bitmap resource 200

    // Run by the root object's constructor: zeroes every field, replay cursor
    // visible, creates the renderer.
    static void Construct(KvGraphics* graphics);
    // Creates the main window (a child of parentWindow when it is not null)
    // with the title, then the renderer and the replay cursor.
    static void Init(KvGraphics* graphics, void* parentWindow, const char16_t* title);
    static void CreateMainWindow(KvGraphics* graphics, const char16_t* title);
    // Dispatches every waiting message without blocking. Taking the quit
    // message sets the quit flag and returns at once, leaving later messages
    // queued; once the flag is set it returns without looking at the queue.
    static void PumpMessages(KvGraphics* graphics);
    // Outer size of a captioned pop-up window whose client area fits the view at scale.
    static void WindowSizeForScale(const KvGraphics* graphics, i32 scale, i32* outerWidth, i32* outerHeight);
    // Resizes the window for the scale without moving or activating it, then
    // resets the renderer and lays out the GUI again.
    static void SetScale(KvGraphics* graphics, i32 scale);
    // Tool mode: the window takes the parent's whole client area.
    static void FitToParent(KvGraphics* graphics);
    static i32 DefaultScale();
    static void Shutdown(KvGraphics* graphics);

    // ---- Layout and menu rules ----
    static i32 ClientWidthForScale(i32 scale);
    static i32 ClientHeightForScale(i32 scale);
    // Master volume of a volume command (0xE000-0xE040): 0, 0.25, 0.5, 0.75, 1.0.
    static bool VolumeForCommand(u32 command, KvFixed* volume);
    // Scale of a size command (0xE050-0xE070): 1-3; 0 for any other command.
    static i32 ScaleForCommand(u32 command);
    // Left or top of a window of outer size centred in a work area of that size, at least 0.
    static i32 CentredPosition(i32 workAreaSize, i32 outerSize);

    // ---- Renderer and texture table ----
    // The renderer's side of the window's life; nothing while there is no renderer.
    static void InitRenderer(KvGraphics* graphics);
    static void ResetRenderer(KvGraphics* graphics);
    static void ShutdownRenderer(KvGraphics* graphics);
    static void BeginFrame(KvGraphics* graphics);
    static void EndFrame(KvGraphics* graphics);
    // The replay cursor at a window-pixel position.
    static void DrawCursor(KvGraphics* graphics, i32 x, i32 y);
    // Window pixels per game pixel as the renderer measured it.
    static i32 GetScale(const KvGraphics* graphics);
    static void BuildTextureTable(KvGraphics* graphics, const KvGameDef* game);
    // The texture of a uid, created on its first use; one reference more.
    // Null, with an error logged, for a uid the table does not hold.
    static KvGraphicsResource* AcquireTexture(KvGraphics* graphics, u32 uid);
    // One reference less; the last one frees the resource and empties its row.
    static void ReleaseTexture(KvGraphics* graphics, KvGraphicsResource* resource);
    // The current level and its characters, into the current viewport.
    static void RenderLevel(KvGraphics* graphics);
};

// Bitmap resource 200 of the executable (the replay cursor, 16 x 24) as
// 32-bit pixels, top row first, in a C runtime heap buffer the caller frees:
// magenta (0xFF00FF) becomes 0, fully transparent; every other pixel gets
// alpha 0xFF. Null, with a size of 0 x 0, when the resource is missing.
u32* LoadCursorBitmap(i32* width, i32* height);

// The view size in game pixels, from the game description.
namespace KvView {
extern i32 width;
extern i32 height;
}
