// The canvas application (see canvas_app.h).

#include "canvas_app_i.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"

#include <stdlib.h>
#include <string.h>

// Callers' threads and the application's own thread share one table of widgets, guarded by a mutex
// that is taken before the GUI lock. canvas_show_elements changes the widgets in the caller's
// thread, then posts lifetime changes to the queue once the mutex is free. The application's loop
// takes those messages and makes, restarts or frees the timers, so timers are handled in its
// thread alone. An expired timer removes its widget, and the loop stops when the table becomes
// empty. Freeing starts only after the loop has stopped and the record is destroyed.
#define TAG "Canvas"

namespace {

// How often the application looks again whether the record's holders have closed it.
constexpr uint32_t kHolderRetryMs = 10;

using Entry = CanvasWidgetsDict::Entry;

// FNV-1a in 32 bits: each byte is mixed in by XOR before the multiplication, which wraps modulo
// 2^32. The cast to uint8_t keeps bytes above 127 from being sign-extended where char is signed.
// The text "a" gives 0xE40C292C.
uint32_t fnv1a(const char* text) {
    uint32_t hash = 2166136261u;
    for (const char* p = text; *p != '\0'; p++) {
        hash ^= static_cast<uint8_t>(*p);
        hash *= 16777619u;
    }
    return hash;
}

// A linear scan in which the hash spares most text comparisons and strcmp settles collisions. The
// pointer is good only while the mutex is held and until the next dict_remove, which may move
// entries.
Entry* dict_find(CanvasWidgetsDict* dict, const char* id) {
    uint32_t hash = fnv1a(id);
    for (size_t i = 0; i < dict->count; i++) {
        Entry* e = &dict->entries[i];
        if (e->hash == hash && strcmp(e->key, id) == 0) {
            return e;
        }
    }
    return nullptr;
}

// A new entry under a copy of the id; the caller checked that there is room.
Entry* dict_add(CanvasWidgetsDict* dict, const char* id) {
    tovu_check(dict->count < CANVAS_WIDGETS_MAX);
    Entry* e = &dict->entries[dict->count++];
    e->key = strdup(id);
    e->hash = fnv1a(id);
    e->value = CanvasWidget{};
    return e;
}

// The last entry moves into the gap, so order is not kept: removing index 1 of 5 puts index 4
// there and leaves 4 entries. Only the key is freed here; the caller must already have dealt with
// the widget, timer and context.
void dict_remove(CanvasWidgetsDict* dict, Entry* e) {
    free(e->key);
    *e = dict->entries[--dict->count];
    // Clears the leftover copy of the moved entry, so that its key and widget have a single owner.
    dict->entries[dict->count] = Entry{};
}

// The type decides which member of the union is valid. Callers hold the GUI lock.
void free_widget(CanvasWidget* w) {
    if (w->type == CanvasElementTypeImage) {
        image_free(w->image);
    } else {
        label_free(w->text);
    }
}

void free_timeout_context(CanvasWidgetTimeoutContext* context) {
    free(context->id);
    free(context);
}

// Waits for as long as the queue is full, so it must not be called with the mutex held: the
// application's thread needs that mutex to work the queue down.
void put_event(CanvasApp* canvas, const CanvasAppQueueEvent* event) {
    tovu_check(tovu_message_queue_put(canvas->event_queue, event, TovuWaitForever) ==
               TovuStatusOk);
}

// Throws away the messages that wait (the loop no longer runs), with their ids.
void drain_queue(CanvasApp* canvas) {
    CanvasAppQueueEvent event;
    // A wait of 0 ends the loop as soon as the queue is empty. Exit messages carry a null id,
    // which free accepts.
    while (tovu_message_queue_get(canvas->event_queue, &event, 0) == TovuStatusOk) {
        free(event.element_id);
    }
}

// The lifetime in milliseconds the timer can hold.
uint32_t timeout_ms(uint32_t seconds) {
    // Multiplied in 64 bits so that the product cannot wrap before it is compared: 4294967 s gives
    // 4294967000 and fits, while 4294968 s gives 4294968000 and is cut to 4294967295.
    uint64_t ms = static_cast<uint64_t>(seconds) * 1000U;
    return ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
}

// Texts add 0, since their image_bytes keeps its initial zero.
size_t images_bytes(const CanvasWidgetsDict* dict) {
    size_t total = 0;
    for (size_t i = 0; i < dict->count; i++) {
        total += dict->entries[i].value.image_bytes;
    }
    return total;
}

// The number of widgets the elements would add: ids not shown yet, each once.
size_t new_ids(CanvasWidgetsDict* dict, const CanvasElementsArray_t* elements) {
    size_t count = 0;
    for (size_t i = 0; i < elements->size; i++) {
        const char* id = elements->elements[i].element_id;
        bool seen = dict_find(dict, id) != nullptr;
        // Looks back through the batch so that a repeated id counts once: with b already shown,
        // the batch a, b, a adds 1. The exact count lets the caller refuse a batch before any
        // widget changes.
        for (size_t j = 0; j < i && !seen; j++) {
            seen = strcmp(elements->elements[j].element_id, id) == 0;
        }
        count += seen ? 0U : 1U;
    }
    return count;
}

// Sets the picture and the position; false (the widget showing the load-error picture, its
// memory let go) when the picture would take the canvas's images over their memory.
bool show_image(CanvasApp* canvas, CanvasWidget* w, const CanvasElement* element) {
    // The widget's old picture is left out of the sum, so a replacement is measured against the
    // other images only. A new widget is not in the table yet and has 0 bytes, so nothing is
    // subtracted.
    size_t others = images_bytes(&canvas->widgets) - w->image_bytes;
    w->image_bytes = 0;
    Widget* base = image_get_base(w->image);
    // A picture that fails to load is not a refusal: the widget is still positioned, counts 0
    // bytes and the function returns true.
    if (image_set_source(w->image, tovu_string_get_cstr(element->image.file_path))) {
        // The size is read after the source is set, when the widget has taken the picture's
        // dimensions. A 256 x 256 picture counts 262144 bytes, so two reach the limit of 524288
        // exactly and pass, and a third is refused.
        size_t bytes = static_cast<size_t>(widget_get_width(base)) *
                       static_cast<size_t>(widget_get_height(base)) * 4U;
        if (others + bytes > CANVAS_IMAGES_MEMORY_MAX) {
            TOVU_LOG_W(TAG, "Image '%s' refused: the canvas's images would hold over %u bytes",
                       tovu_string_get_cstr(element->image.file_path),
                       static_cast<unsigned>(CANVAS_IMAGES_MEMORY_MAX));
            image_set_source(w->image, "");
            return false;
        }
        w->image_bytes = bytes;
    }
    widget_set_pos(base, element->x, element->y);
    return true;
}

// Called with the mutex held. A lifetime message for the element, when it has a lifetime to
// set or clear, goes into `pending` (posted once the mutex is let go).
bool canvas_element_update(CanvasApp* canvas, const CanvasElement* element,
                           CanvasAppQueueEvent* pending, size_t* pending_count) {
    tovu_check(element->element_id != nullptr);
    tovu_check(element->display < GuiDisplayIdMax);
    Entry* entry = dict_find(&canvas->widgets, element->element_id);
    // The widget pointers share a union, so a changed type would make an Image be used as a Label
    // or the reverse.
    if (entry != nullptr && entry->value.type != element->type) {
        TOVU_LOG_W(TAG, "Element '%s' cannot change its type", element->element_id);
        return false;
    }
    // Work is done on a copy, and the table is written only once the outcome is known; a new id
    // that is refused leaves no entry behind.
    CanvasWidget w = entry != nullptr ? entry->value : CanvasWidget{};
    w.type = element->type;
    bool shown = true;
    gui_lock(canvas->gui);
    Widget* parent =
        gui_layer_get_root_widget(gui_get_layer(canvas->gui, GuiLayerIdMain), element->display);
    if (element->type == CanvasElementTypeImage) {
        tovu_check(element->image.file_path != nullptr);
        if (entry == nullptr) {
            w.image = image_alloc(parent);
        }
        shown = show_image(canvas, &w, element);
        // A refused new image has no entry to own its widget, so the widget is freed here.
        if (!shown && entry == nullptr) {
            image_free(w.image);
        }
    } else {
        tovu_check(element->text.text_str != nullptr);
        if (entry == nullptr) {
            w.text = label_alloc(parent);
        }
        label_set_text(w.text, element->text.text_str);
        widget_set_pos(label_get_base(w.text), element->x, element->y);
    }
    gui_unlock(canvas->gui);
    if (!shown) {
        // A refused update still goes back into the table, because its picture is gone and
        // image_bytes is now 0; the old figure would count memory no longer held.
        if (entry != nullptr) {
            entry->value = w;
        }
        return false;
    }
    // A lifetime once asked for keeps its context: a later 0 must reach the timer too, also
    // while the message that made the timer still waits in the queue
    if (element->timeout > 0 && w.timeout_context == nullptr) {
        w.timeout_context =
            static_cast<CanvasWidgetTimeoutContext*>(malloc(sizeof(CanvasWidgetTimeoutContext)));
        w.timeout_context->canvas = canvas;
        // The context gets its own copy of the id because the element's id belongs to the caller,
        // who frees it after the call.
        w.timeout_context->id = strdup(element->element_id);
    }
    if (entry == nullptr) {
        entry = dict_add(&canvas->widgets, element->element_id);
    }
    entry->value = w;
    // An element that never had a lifetime posts nothing. One that has a context posts at every
    // update, including a timeout of 0, which cancels the timer.
    if (w.timeout_context != nullptr) {
        pending[(*pending_count)++] = CanvasAppQueueEvent{
            CanvasAppEventSetTimeout, strdup(element->element_id), element->timeout};
    }
    return true;
}

// The application's thread: an element's lifetime is over.
void canvas_element_timeout(void* context) {
    auto* timeout_context = static_cast<CanvasWidgetTimeoutContext*>(context);
    tovu_check(timeout_context != nullptr);
    CanvasApp* canvas = timeout_context->canvas;
    tovu_check(tovu_mutex_acquire(canvas->widget_list_mutex, TovuWaitForever) == TovuStatusOk);
    // The context carries an id rather than an entry pointer, since entries move when others are
    // removed.
    Entry* entry = dict_find(&canvas->widgets, timeout_context->id);
    if (entry == nullptr) {
        tovu_check(tovu_mutex_release(canvas->widget_list_mutex) == TovuStatusOk);
        free_timeout_context(timeout_context);
        return;
    }
    TOVU_LOG_D(TAG, "Element '%s' expired", timeout_context->id);
    tovu_event_loop_timer_free(entry->value.timeout_timer);
    gui_lock(canvas->gui);
    free_widget(&entry->value);
    gui_unlock(canvas->gui);
    dict_remove(&canvas->widgets, entry);
    // Freed last, after the lookup and the log line have used its id and the entry that pointed to
    // it is gone.
    free_timeout_context(timeout_context);
    // With lifetimes of 1 s for a and 3 s for b, the first expiry leaves one entry and the loop
    // runs on; the second leaves none and stops it.
    if (canvas->widgets.count == 0) {
        tovu_event_loop_stop(canvas->event_loop);
    }
    tovu_check(tovu_mutex_release(canvas->widget_list_mutex) == TovuStatusOk);
}

void set_timeout(CanvasApp* canvas, const char* id, uint32_t seconds) {
    tovu_check(tovu_mutex_acquire(canvas->widget_list_mutex, TovuWaitForever) == TovuStatusOk);
    // The element may have expired while its message waited; the message then has no effect.
    Entry* entry = dict_find(&canvas->widgets, id);
    if (entry != nullptr) {
        CanvasWidget* w = &entry->value;
        if (seconds > 0) {
            if (w->timeout_timer == nullptr) {
                w->timeout_timer =
                    tovu_event_loop_timer_alloc(canvas->event_loop, canvas_element_timeout,
                                                TovuEventLoopTimerTypeOnce, w->timeout_context);
            }
            // A timer already running starts over, so a new lifetime replaces what was left of the
            // old one instead of adding to it.
            tovu_event_loop_timer_start(w->timeout_timer, timeout_ms(seconds));
        } else if (w->timeout_timer != nullptr) {
            // The context stays with the widget, so that a later lifetime can use it for a new
            // timer.
            tovu_event_loop_timer_free(w->timeout_timer);
            w->timeout_timer = nullptr;
        }
    }
    tovu_check(tovu_mutex_release(canvas->widget_list_mutex) == TovuStatusOk);
}

// The application's thread: one message a call.
void canvas_app_queue_event_callback(TovuEventLoopObject object, void* context) {
    auto* canvas = static_cast<CanvasApp*>(context);
    tovu_check(canvas != nullptr && object == canvas->event_queue);
    CanvasAppQueueEvent event;
    tovu_check(tovu_message_queue_get(canvas->event_queue, &event, 0) == TovuStatusOk);
    switch (event.type) {
        case CanvasAppEventExit:
            tovu_event_loop_stop(canvas->event_loop);
            break;
        case CanvasAppEventSetTimeout:
            tovu_check(event.element_id != nullptr);
            set_timeout(canvas, event.element_id, event.timeout_value);
            // The message owned this copy of the id, and set_timeout keeps no pointer to it.
            free(event.element_id);
            break;
        default:
            tovu_crash("Canvas: unknown event");
    }
}

// GUI thread, lock held. It never waits on the queue: the application may be waiting for the
// mutex of a caller that waits for this very lock, so with no room the loop is stopped at once.
bool canvas_app_input_callback(const InputEvent* event, void* context) {
    auto* canvas = static_cast<CanvasApp*>(context);
    tovu_check(event != nullptr && canvas != nullptr);
    if (event->key != InputKeyBack || event->type != InputTypeShort) {
        return false;
    }
    // Going through the queue, Back takes its turn behind the lifetime messages already waiting.
    CanvasAppQueueEvent exit_event = {CanvasAppEventExit, nullptr, 0};
    if (tovu_message_queue_put(canvas->event_queue, &exit_event, 0) != TovuStatusOk) {
        tovu_event_loop_stop(canvas->event_loop);
    }
    return true;
}

} // namespace

void canvas_elements_array_init(CanvasElementsArray_t* array) {
    tovu_check(array != nullptr);
    *array = CanvasElementsArray_t{0, 0, nullptr};
}

CanvasElement* canvas_elements_array_push_new(CanvasElementsArray_t* array) {
    tovu_check(array != nullptr);
    if (array->size == array->alloc) {
        // Capacity goes 4, 8, 16 and so on, so the fifth push grows the array. realloc may move
        // it, which makes element pointers from earlier pushes stale.
        size_t alloc = array->alloc == 0 ? 4U : array->alloc * 2U;
        array->elements =
            static_cast<CanvasElement*>(realloc(array->elements, alloc * sizeof(CanvasElement)));
        array->alloc = alloc;
    }
    CanvasElement* element = &array->elements[array->size++];
    // realloc leaves new memory unset. With null pointers throughout, an element can be cleared
    // even if it was only partly filled in.
    memset(element, 0, sizeof *element);
    return element;
}

void canvas_elements_array_clear(CanvasElementsArray_t* array) {
    tovu_check(array != nullptr);
    for (size_t i = 0; i < array->size; i++) {
        canvas_element_clear(&array->elements[i]);
    }
    free(array->elements);
    *array = CanvasElementsArray_t{0, 0, nullptr};
}

void canvas_element_clear(CanvasElement* element) {
    tovu_check(element != nullptr);
    free(element->element_id);
    element->element_id = nullptr;
    // The type chooses how the union's pointer is freed, so it must not change once the path or
    // text is set. Pointers are nulled afterwards, so a second clear does nothing.
    if (element->type == CanvasElementTypeImage) {
        if (element->image.file_path != nullptr) {
            tovu_string_free(element->image.file_path);
        }
        element->image.file_path = nullptr;
    } else {
        free(element->text.text_str);
        element->text.text_str = nullptr;
    }
}

bool canvas_show_elements(CanvasApp* canvas, const char* app_id,
                          const CanvasElementsArray_t* elements) {
    tovu_check(canvas != nullptr && app_id != nullptr && elements != nullptr);
    // The first call claims the canvas for its app_id, and the claim holds until the application
    // ends, even if the elements have all gone.
    if (tovu_string_empty(canvas->app_id)) {
        tovu_string_set_str(canvas->app_id, app_id);
    } else if (!tovu_string_equal_str(canvas->app_id, app_id)) {
        TOVU_LOG_W(TAG, "The canvas belongs to '%s', not '%s'",
                   tovu_string_get_cstr(canvas->app_id), app_id);
        return false;
    }
    CanvasAppQueueEvent* pending = nullptr;
    if (elements->size > 0) {
        // Each element adds at most one message, so as many slots as elements are enough.
        pending = static_cast<CanvasAppQueueEvent*>(
            calloc(elements->size, sizeof(CanvasAppQueueEvent)));
    }
    size_t pending_count = 0;
    bool accepted = true;
    tovu_check(tovu_mutex_acquire(canvas->widget_list_mutex, TovuWaitForever) == TovuStatusOk);
    // The whole batch is counted before any of it is applied: with 5 shown, 60 new ids make 65 and
    // are refused, while 59 make 64 and fit. This also keeps dict_add within its bounds.
    if (canvas->widgets.count + new_ids(&canvas->widgets, elements) > CANVAS_WIDGETS_MAX) {
        TOVU_LOG_W(TAG, "Refused: the canvas shows at most %u elements",
                   static_cast<unsigned>(CANVAS_WIDGETS_MAX));
        accepted = false;
    }
    // Stops at the first refused element. Those before it stay shown, and their lifetime messages
    // are still posted below.
    for (size_t i = 0; accepted && i < elements->size; i++) {
        accepted = canvas_element_update(canvas, &elements->elements[i], pending, &pending_count);
    }
    tovu_check(tovu_mutex_release(canvas->widget_list_mutex) == TovuStatusOk);
    // Posted without the mutex: the application needs it to take them, and the queue holds
    // fewer than a call may bring
    for (size_t i = 0; i < pending_count; i++) {
        put_event(canvas, &pending[i]);
    }
    // Only the array is freed; the ids now belong to the posted messages.
    free(pending);
    return accepted;
}

CanvasApp* canvas_app_alloc(void) {
    auto* canvas = static_cast<CanvasApp*>(calloc(1, sizeof(CanvasApp)));
    canvas->event_loop = tovu_event_loop_alloc();
    canvas->event_queue =
        tovu_message_queue_alloc(CANVAS_APP_QUEUE_DEPTH, sizeof(CanvasAppQueueEvent));
    tovu_event_loop_subscribe_message_queue(canvas->event_loop, canvas->event_queue,
                                            TovuEventLoopEventIn,
                                            canvas_app_queue_event_callback, canvas);
    canvas->widget_list_mutex = tovu_mutex_alloc(TovuMutexTypeNormal);
    canvas->gui = static_cast<Gui*>(tovu_record_open(RECORD_GUI));
    canvas->app_id = tovu_string_alloc();
    gui_lock(canvas->gui);
    // Added last, because a press of Back can arrive at once and its callback uses the queue and
    // the loop.
    gui_layer_add_input_callback(gui_get_layer(canvas->gui, GuiLayerIdMain),
                                 canvas_app_input_callback, canvas);
    gui_unlock(canvas->gui);
    return canvas;
}

void canvas_app_free(CanvasApp* canvas) {
    tovu_check(canvas != nullptr);
    gui_lock(canvas->gui);
    // Removed first, so that no press of Back can reach the queue or the loop while they are being
    // freed.
    gui_layer_remove_input_callback(gui_get_layer(canvas->gui, GuiLayerIdMain),
                                    canvas_app_input_callback);
    for (size_t i = 0; i < canvas->widgets.count; i++) {
        CanvasWidget* w = &canvas->widgets.entries[i].value;
        // The timer goes before its context, since it holds a pointer to it.
        if (w->timeout_timer != nullptr) {
            tovu_event_loop_timer_free(w->timeout_timer);
        }
        if (w->timeout_context != nullptr) {
            free_timeout_context(w->timeout_context);
        }
        free_widget(w);
    }
    gui_unlock(canvas->gui);
    tovu_record_close(RECORD_GUI);
    // Widgets are already gone, so this frees the keys. Taking entry 0 each time works because the
    // last entry moves into its place.
    while (canvas->widgets.count > 0) {
        dict_remove(&canvas->widgets, &canvas->widgets.entries[0]);
    }
    tovu_string_free(canvas->app_id);
    // Frees the ids in messages posted between the last drain in canvas_app and the destruction of
    // the record.
    drain_queue(canvas);
    tovu_event_loop_unsubscribe(canvas->event_loop, canvas->event_queue);
    tovu_message_queue_free(canvas->event_queue);
    tovu_event_loop_free(canvas->event_loop);
    tovu_mutex_free(canvas->widget_list_mutex);
    free(canvas);
}

int32_t canvas_app(void* args) {
    (void)args;
    CanvasApp* canvas = canvas_app_alloc();
    // Published only when fully built, since a caller may open the record and draw straight away.
    tovu_record_create(RECORD_CANVAS, canvas);
    tovu_event_loop_run(canvas->event_loop);
    // A caller that still holds the record may be posting to the queue: what it posts is
    // thrown away until it has closed the record, and only then is anything freed
    while (!tovu_record_destroy(RECORD_CANVAS)) {
        // Draining also releases a caller blocked in put_event: with 20 lifetimes and 16 slots,
        // the last 4 wait until room is made here, and the caller could not close the record
        // before that.
        drain_queue(canvas);
        tovu_delay_ms(kHolderRetryMs);
    }
    canvas_app_free(canvas);
    return 0;
}
