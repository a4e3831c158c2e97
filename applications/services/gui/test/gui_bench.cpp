// Benchmark: the whole firmware in real time with a label on each display whose text an
// lv_timer changes every 16 ms, so both displays are redrawn at every refresh. Reports the
// processor share of the GUI thread and of the render thread "swdraw" (the kernel's run-time
// counters over the window), and the frames per second each display hands to its service.
// It only reports.
#include "gui_board.h"
#include "widget.h"

#include "dolv/sim/led_matrix.h"

#include "tovu/core/kernel.h"
#include "tovu/core/thread.h"
#include "tovu/core/thread_list.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

namespace {

unsigned g_seconds = 10;
bool g_matrix_off = false; // the front matrix stopped (its supply's power-good low) throughout
uint32_t g_frames[GuiDisplayIdMax];
uint32_t g_changes;

void count_frame(lv_event_t* e) {
    g_frames[reinterpret_cast<uintptr_t>(lv_event_get_user_data(e))]++;
}

void change(lv_timer_t* timer) {
    lv_obj_t** labels = static_cast<lv_obj_t**>(lv_timer_get_user_data(timer));
    g_changes++;
    lv_label_set_text_fmt(labels[0], "%05u", unsigned(g_changes));
    lv_label_set_text_fmt(labels[1], "frame %06u", unsigned(g_changes));
}

void scenario(Gui* gui) {
    static lv_obj_t* labels[GuiDisplayIdMax];
    if (g_matrix_off) {
        // The front display service stops the matrix and keeps the frames it is given.
        dolv::sim::led_matrix_set_power_good(false);
    }
    gui_lock(gui);
    for (uintptr_t d = 0; d < GuiDisplayIdMax; d++) {
        Widget* root = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayId(d));
        Widget* w = widget_alloc(root);
        labels[d] = lv_label_create(&w->base);
        lv_obj_center(labels[d]);
        lv_display_add_event_cb(lv_obj_get_display(&root->base), count_frame, LV_EVENT_REFR_READY,
                                reinterpret_cast<void*>(d));
    }
    lv_timer_create(change, 16, labels);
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
    std::printf("BENCH window %.2f s, label changes %.1f/s\n", s, (changes1 - changes0) / s);
    std::printf("BENCH front frames %.1f/s\n", (frames1[0] - frames0[0]) / s);
    std::printf("BENCH back frames %.1f/s\n", (frames1[1] - frames0[1]) / s);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        g_seconds = unsigned(std::strtoul(argv[1], nullptr, 10));
    }
    if (argc > 2) {
        g_matrix_off = std::strcmp(argv[2], "matrix-off") == 0;
    }
    if (g_seconds == 0 || g_seconds > 600 || argc > 3 || (argc > 2 && !g_matrix_off)) {
        std::fprintf(stderr, "usage: gui_bench [SECONDS 1-600 [matrix-off]]\n");
        return 2;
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
        std::fprintf(stderr, "gui_bench: the board did not finish (exit %d)\n%s\n", r.exit_code, r.output.c_str());
        return 1;
    }
    return 0;
}
