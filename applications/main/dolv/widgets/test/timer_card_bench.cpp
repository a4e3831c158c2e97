// Benchmark: the whole firmware in real time with the timer card on the back display mirroring
// a front whose picture an lv_timer changes every 16 ms (a box stepping across the matrix), so
// the front is redrawn at every refresh and the card's copy at every second one. Reports the
// processor share of the GUI thread and of the render thread "swdraw" (the kernel's run-time
// counters over the window) and the frames per second each display hands to its service. It
// only reports.
#include "gui_board.h"
#include "timer_card.h"

#include "tovu/core/kernel.h"
#include "tovu/core/thread.h"
#include "tovu/core/thread_list.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

unsigned g_seconds = 10;
uint32_t g_frames[GuiDisplayIdMax];
uint32_t g_changes;

void count_frame(lv_event_t* e) {
    g_frames[reinterpret_cast<uintptr_t>(lv_event_get_user_data(e))]++;
}

void step(lv_timer_t* timer) {
    lv_obj_t* box = static_cast<lv_obj_t*>(lv_timer_get_user_data(timer));
    g_changes++;
    lv_obj_set_pos(box, int32_t(g_changes % 62), int32_t(g_changes / 62 % 8));
}

void scenario(Gui* gui) {
    gui_lock(gui);
    GuiLayer* main = gui_get_layer(gui, GuiLayerIdMain);
    Widget* front = gui_layer_get_root_widget(main, GuiDisplayIdFront);
    Widget* back = gui_layer_get_root_widget(main, GuiDisplayIdBack);
    lv_obj_t* box = lv_obj_create(&front->base);
    lv_obj_set_size(box, 10, 8);
    lv_obj_set_style_bg_opa(box, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_bg_color(box, lv_color_hex(0xFF8020), LV_PART_MAIN);
    TimerCard* card = timer_card_alloc(back);
    timer_card_set_time(card, 25 * 60);
    for (uintptr_t d = 0; d < GuiDisplayIdMax; d++) {
        Widget* root = gui_layer_get_root_widget(main, GuiDisplayId(d));
        lv_display_add_event_cb(lv_obj_get_display(&root->base), count_frame, LV_EVENT_REFR_READY,
                                reinterpret_cast<void*>(d));
    }
    lv_timer_create(step, 16, box);
    gui_unlock(gui);
    tovu_delay_ms(1000); // settle

    TovuThreadList* list = tovu_thread_list_alloc();
    tovu_thread_enumerate(list);
    gui_lock(gui);
    const uint32_t frames0[2] = {g_frames[0], g_frames[1]};
    const uint32_t changes0 = g_changes;
    gui_unlock(gui);
    const uint32_t t0 = tovu_get_tick();
    tovu_delay_ms(g_seconds * 1000);
    tovu_thread_enumerate(list);
    const uint32_t t1 = tovu_get_tick();
    gui_lock(gui);
    const uint32_t frames1[2] = {g_frames[0], g_frames[1]};
    const uint32_t changes1 = g_changes;
    gui_unlock(gui);
    const double s = (t1 - t0) / 1000.0;
    for (size_t i = 0; i < tovu_thread_list_size(list); i++) {
        TovuThreadListItem* item = tovu_thread_list_get_at(list, i);
        std::printf("BENCH thread %s %.1f %%\n", item->name, double(item->cpu));
    }
    std::printf("BENCH window %.2f s, front changes %.1f/s\n", s, (changes1 - changes0) / s);
    std::printf("BENCH front frames %.1f/s\n", (frames1[0] - frames0[0]) / s);
    std::printf("BENCH back frames %.1f/s\n", (frames1[1] - frames0[1]) / s);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        g_seconds = unsigned(std::strtoul(argv[1], nullptr, 10));
        if (g_seconds == 0 || g_seconds > 600) {
            std::fprintf(stderr, "usage: timer_card_bench [SECONDS 1-600]\n");
            return 2;
        }
    }
    dolv::test::CoreResult r = gui_board::boot(scenario, dolv::cpu::TimeMode::Real, int(g_seconds) + 120);
    std::istringstream in(r.output);
    std::string line;
    bool any = false;
    while (std::getline(in, line)) {
        if (line.rfind("BENCH ", 0) == 0) {
            std::printf("%s\n", line.c_str() + 6);
            any = true;
        }
    }
    if (r.exit_code != 0 || !any) {
        std::fprintf(stderr, "timer_card_bench: the board did not finish (exit %d)\n%s\n", r.exit_code,
                     r.output.c_str());
        return 1;
    }
    return 0;
}
