#pragma once
// The in-game editor around the game view: the palette of six items that
// paint blocks and characters onto a 16-pixel grid of the running level,
// erasing with the right button, dragging the player character, the ghost
// of the selected item under the pointer, the settings panel whose boxes
// tune the game's movement globals, and the run/stop switch between edit
// and play mode. One set of globals per process; main thread only.
//
// Pointer positions on the game display are window pixels local to it;
// level positions are game pixels. The lists of placed blocks and
// characters are in tweak/KvEditorPlacement.h.

#include "core/KvTypes.h"
#include "tweak/KvEditorPlacement.h"

struct KvLevel;
struct TweakWindow;

// What a palette item paints. A block row places block blockIndex of the
// running level; a character row places the type of that name at the cell
// plus its offset.
struct KvPaletteEntry {
    i32 texture;                    // UI texture of the item
    const char16_t* typeName;       // null for the block row
    i32 blockIndex;
    i32 offsetX;                    // game pixels from the cell's top-left
    i32 offsetY;
};

struct KvEditor {
    static constexpr i32 kCellSize = 16;                // game pixels of the painting grid
    static constexpr i32 kPaletteCount = 6;
    static constexpr i32 kPaintNone = -1;
    static constexpr i32 kPaintPlace = 1;
    static constexpr i32 kPaintErase = 2;
    static constexpr u32 kGhostColour = 0x80FFFFFFu;
    static constexpr i32 kPanelShown = 1;
    static constexpr i32 kPanelHidden = 2;
    static constexpr i32 kSlideIdle = 0;
    static constexpr i32 kSlideHiding = 1;
    static constexpr i32 kSlideShowing = 2;
    static constexpr float kSlideHalf = 0.3f;           // seconds
    static constexpr i32 kTuningBoxes = 6;

    // ---- Painting state ----
    static inline i32 selection = 0;                    // palette number 1..6; 0 none
    static inline i32 paintMode = kPaintNone;
    static inline i32 lastCellX = -1;                   // game pixels; -1 none
    static inline i32 lastCellY = -1;
    static inline i32 dragging = 0;
    static inline i32 dragOffsetX = 0;                  // player position minus the pointer's point at the grab
    static inline i32 dragOffsetY = 0;

    // ---- Panel slide ----
    static inline i32 panelState = kPanelShown;
    static inline i32 slideState = kSlideIdle;
    static inline float slideTime = 0.0f;               // seconds since the slide started
    static inline i32 switched = 0;                     // 1 once the slide's half-way change is done
    static inline i32 homePaletteX = -1;                // recorded at the first slide
    static inline i32 homeSettingsY = -1;
    static inline i32 homeSettingsHeight = -1;

    // The palette's rows: one block row, then the character rows in search order.
    static const KvPaletteEntry kPalette[kPaletteCount];

    // Back to the start values (edit mode's painting and panel state); the lists are kept.
    static void ResetState();

    // ---- Building ----
    // The editor's windows under the desktop, for a client area of cw x ch,
    // with the palette, the settings panel and the run/stop switch.
    static void BuildWindows(TweakWindow* desktop, i32 cw, i32 ch);
    // At start-up, after the GUI's desktop exists: BuildWindows on it for the
    // client area, unless the editor's windows are already there.
    static void AttachToDesktop();
    // Gives the keys "left" and "right" their edit-mode aliases.
    static void ApplyEditModeKeys();

    // ---- Palette ----
    static void OnPaletteEnter(TweakWindow* item);
    static void OnPaletteLeave(TweakWindow* item);
    static void OnPaletteClick(TweakWindow* item);

    // ---- Game display ----
    static void OnGameMouseMove(TweakWindow* game);
    static void OnGameMouseLeave(TweakWindow* game);
    static void DrawPlacementGhost(TweakWindow* game);
    static void OnGameButtonDown(TweakWindow* game, i32 button);
    static void OnGameLeftDown(TweakWindow* game);
    static void OnGameRightDown(TweakWindow* game);
    static void OnGameLeftUp(TweakWindow* game);
    static void OnGameRightUp(TweakWindow* game);
    static void GetGameCursorKind(TweakWindow* game);
    // A pointer position local to the game display as a game-pixel point
    // and its cell; false when the renderer's scale gives no game pixels.
    static bool PointerToLevel(i32 mx, i32 my, i32* pointX, i32* pointY, i32* cellX, i32* cellY);
    // The local player's applied viewport on the running level's first layer; (0, 0) without one.
    static void GetViewOrigin(i32* x, i32* y);
    // Window pixels per game pixel; 0 without a renderer.
    static i32 Scale();
    // Places the selected item in the cell of the running level.
    static void PlaceSelected(i32 cellX, i32 cellY);

    // ---- Placement lists ----
    // x, y in game pixels. Nothing is added when the level has no block of
    // that index.
    static void AddPlacedBlock(KvLevel* level, i32 x, i32 y, i32 blockIndex);
    // Nothing is added (a warning is logged) when the game has no character
    // type of that name.
    static void AddPlacedCharacter(KvLevel* level, i32 cellX, i32 cellY, i32 offsetX, i32 offsetY,
                                   const char16_t* typeName);
    static bool HasPlacedBlockAt(const KvLevel* level, i32 x, i32 y);
    static void RemovePlacedBlocksAt(KvLevel* level, i32 x, i32 y);
    static void RemovePlacedCharactersAt(KvLevel* level, i32 x, i32 y);
    static void RespawnPlacedCharacters(KvLevel* level);
    static bool IsCellOccupied(i32 cellX, i32 cellY);
    static void EraseAt(i32 cellX, i32 cellY, i32 pointX, i32 pointY);
    // Frees every node of both lists (process end).
    static void FreePlacements();

    // ---- Settings panel and run/stop switch ----
    // Sets a float global to the value cut to two decimals; a missing variable is left alone.
    static void SetFloatGlobal(const char16_t* name, float value);
    static void CommitTuningBox(TweakWindow* box);
    static void OnScrollRightClick(TweakWindow* button);
    static void OnScrollLeftClick(TweakWindow* button);
    static void OnResetClick(TweakWindow* button);
    static void OnTextureSetClick(TweakWindow* button);
    static void OnShowHideClick(TweakWindow* button);
    static void UpdatePanelSlide(TweakWindow* settings);
    static void OnRunStopClick(TweakWindow* button);
};
