// The timer card in the whole firmware: the board boots through main with the GUI and the
// services it builds on; a test service puts a picture on the front's Main layer and the card on
// the back's, and reads both panels through the bench. The back panel holds the front picture
// doubled (each LED a 2 x 2 block of the 144 x 32 copy), and follows the front when it changes.

#include "gui_board.h"
#include "timer_card_i.h"

#include "tovu/core/kernel.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// The panel as the bench's text command gives it, one string a row.
std::vector<std::string> panel_rows(const std::string& command, size_t rows) {
    std::istringstream in(gui_board::bench(command));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "ok " + std::to_string(rows) + " lines") << command;
    std::vector<std::string> out;
    while (std::getline(in, line)) {
        out.push_back(line);
    }
    EXPECT_EQ(out.size(), rows) << command;
    return out;
}

lv_obj_t* white_box(lv_obj_t* parent, int32_t x, int32_t y, int32_t w, int32_t h) {
    lv_obj_t* b = lv_obj_create(parent);
    lv_obj_remove_flag(b, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_pos(b, x, y);
    lv_obj_set_size(b, w, h);
    lv_obj_set_style_bg_opa(b, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_bg_color(b, lv_color_white(), LV_PART_MAIN);
    return b;
}

// Every LED of the matrix against its 2 x 2 block in the OLED's copy at (mx, my): dark LEDs
// black, white LEDs at full grey; the four corner LEDs lie under the rounded corners of the
// copy's box. Returns the number of mismatches (and reports the first).
int compare_copy(const std::vector<std::string>& matrix, const std::vector<std::string>& oled,
                 int32_t mx, int32_t my) {
    int bad = 0;
    for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 72; x++) {
            if ((x == 0 || x == 71) && (y == 0 || y == 15)) continue;
            char led = matrix[size_t(y)][size_t(x)];
            char want = led == '.' ? '0' : led == 'W' ? 'F' : '?';
            for (int d = 0; d < 4; d++) {
                char got = oled[size_t(my + 2 * y + d / 2)][size_t(mx + 2 * x + d % 2)];
                if (got != want && bad++ == 0) {
                    ADD_FAILURE() << "LED (" << x << ", " << y << ") '" << led << "' shows as '"
                                  << got << "'";
                }
            }
        }
    }
    return bad;
}

} // namespace

TEST(TimerCardBoard, BackPanelHoldsTheFrontDoubled) {
    dolv::test::CoreResult r = gui_board::boot([](Gui* gui) {
        gui_lock(gui);
        Widget* front = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront);
        Widget* back = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdBack);
        lv_obj_t* a = white_box(&front->base, 3, 2, 10, 5);
        white_box(&front->base, 50, 9, 17, 6);
        TimerCard* card = timer_card_alloc(back);
        timer_card_set_time(card, 25 * 60);
        gui_unlock(gui);
        tovu_delay_ms(300);

        gui_lock(gui);
        lv_area_t m;
        lv_obj_get_coords(card->mirror_image, &m);
        gui_unlock(gui);
        EXPECT_EQ(m.x2 - m.x1 + 1, TIMER_CARD_MIRROR_WIDTH);
        EXPECT_EQ(m.y2 - m.y1 + 1, TIMER_CARD_MIRROR_HEIGHT);
        ASSERT_GE(m.x1, 0);
        ASSERT_LE(m.y1 + 32, 80);
        std::vector<std::string> matrix = panel_rows("matrix text", 16);
        EXPECT_EQ(matrix[2].substr(0, 16), "...WWWWWWWWWW...");
        EXPECT_EQ(compare_copy(matrix, panel_rows("oled text", 80), m.x1, m.y1), 0);

        // The front changes: the copy follows
        gui_lock(gui);
        lv_obj_set_pos(a, 30, 6);
        gui_unlock(gui);
        tovu_delay_ms(300);
        matrix = panel_rows("matrix text", 16);
        EXPECT_EQ(matrix[6].substr(28, 14), "..WWWWWWWWWW..");
        EXPECT_EQ(compare_copy(matrix, panel_rows("oled text", 80), m.x1, m.y1), 0);
    });
    EXPECT_CORE_PASSED(r);
}
