// The software power-off screen (see soft_off.h).

#include "soft_off.h"

#include "anim_image.h"
#include "back_display.h"
#include "gui.h"

#include "tovu/core/check.h"
#include "tovu/core/record.h"
#include "tovu/core/thread.h"

bool soft_off_signal_callback(uint32_t signal, void* arg, void* context) {
    (void)arg;
    TovuThread* thread = static_cast<TovuThread*>(context);
    tovu_check(thread != nullptr);
    if (signal != TovuSignalExit) {
        return false;
    }
    tovu_thread_flags_set(tovu_thread_get_id(thread), SOFT_OFF_EXIT_FLAG);
    return true;
}

int32_t soft_off_app(void* args) {
    (void)args;
    TovuThread* thread = tovu_thread_get_current();
    // Before the first wait: a stop that comes while the records are opened is kept in the
    // thread's flag, and the screen ends as soon as it is built
    tovu_thread_set_signal_callback(thread, soft_off_signal_callback, thread);
    Gui* gui = static_cast<Gui*>(tovu_record_open(RECORD_GUI));
    BackDisplaySrv* back_display =
        static_cast<BackDisplaySrv*>(tovu_record_open(RECORD_BACK_DISPLAY));
    back_display_sleep_mode(back_display, true);

    gui_lock(gui);
    Widget* front_root =
        gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront);
    AnimImage* animation = anim_image_alloc(front_root);
    anim_image_set_source(animation, SOFT_OFF_ANIMATION_PATH);
    anim_image_set_loop(animation, false);
    gui_unlock(gui);

    uint32_t flags = tovu_thread_flags_wait(SOFT_OFF_EXIT_FLAG, TovuFlagWaitAny, TovuWaitForever);
    tovu_check((flags & TovuFlagError) == 0);
    tovu_thread_set_signal_callback(thread, nullptr, nullptr);

    gui_lock(gui);
    anim_image_free(animation);
    gui_unlock(gui);
    back_display_sleep_mode(back_display, false);
    tovu_record_close(RECORD_BACK_DISPLAY);
    tovu_record_close(RECORD_GUI);
    return 0;
}
