#pragma once
// The tuning GUI's images, in the order the GUI loads them (texture 1 to 27;
// texture 0 is the blank scratch texture and has no file). A packed game
// carries them as the UI image resources from KvGuiDraw::kFirstImageId on,
// in this same order.

namespace KvUiImageFiles {

constexpr int kCount = 27;

constexpr const char16_t* kPaths[kCount] = {
    u"ui\\border_corner.tga", u"ui\\border_vert.tga",   u"ui\\border_horz.tga",
    u"ui\\border_shadow_corner.tga", u"ui\\border_shadow_vert.tga", u"ui\\border_shadow_horz.tga",
    u"ui\\button_ul.tga",     u"ui\\button_uc.tga",     u"ui\\button_ur.tga",
    u"ui\\button_cl.tga",     u"ui\\button_cr.tga",     u"ui\\button_bl.tga",
    u"ui\\button_bc.tga",     u"ui\\button_br.tga",     u"ui\\button_fill.tga",
    u"ui\\arrow_up.tga",      u"ui\\arrow_down.tga",    u"ui\\check.tga",
    u"ui\\run.tga",           u"ui\\stop.tga",          u"ui\\block_select.tga",
    u"ui\\block1.tga",        u"ui\\block6.tga",        u"ui\\block2.tga",
    u"ui\\block3.tga",        u"ui\\block4.tga",        u"ui\\block5.tga",
};

}
