// Event groups: a word of event bits and a list of tasks waiting for some or all of them. The
// top byte of the word is the kernel's: a waiter's pattern carries "clear on exit" and "wait for
// all" there, and its result carries "unblocked because the bits were set".

#include "FreeRTOS.h"
#include "event_groups.h"
#include "task.h"
#include "timers.h"

#include "kernel.hpp"

#include <new>

using namespace freertos;

// Lets tasks block until chosen bits are set in a shared word, and lets several tasks meet at a
// common point. A waiter tests the word and, if it must wait, stores its pattern in its list item
// and yields; a setter ORs in its bits, walks the list and wakes each match, passing the bits
// through that same item. Testing, queueing, waking and clearing happen in critical sections, so
// no set falls between a failed test and the wait. Interrupts can read the word directly, but
// their changes are deferred to the timer task.
struct EventGroupDef_t {
    // Only the low 24 bits are for callers; the asserts on each entry point keep the control byte
    // out of this word.
    EventBits_t group_bits;
    // Unordered: each item's value holds a waiter's bits and control flags instead of a priority,
    // so a setter has to visit the whole list.
    List bit_waiters;
};
typedef EventGroupDef_t EventGroup_t;

// The group is constructed inside the caller's buffer, so a larger struct would write past its
// end.
static_assert(sizeof(EventGroup_t) <= sizeof(StaticEventGroup_t),
              "StaticEventGroup_t is too small for an event group");

namespace {

constexpr EventBits_t kClearOnExit = 0x01000000UL;
// Separates a wake from a time-out. A waiter for all of 0x5 with clearing stores 0x05000005; woken
// by bits 0x5 it finds 0x02000005, while after a time-out this flag is absent.
constexpr EventBits_t kWokenByBits = 0x02000000UL;
constexpr EventBits_t kWaitForAll = 0x04000000UL;
constexpr EventBits_t kControlBits = 0xff000000UL;

// With current 0x5 and wanted 0x6 the overlap is 0x4: enough for "any", not for "all". An empty
// `wanted` would pass "all" at once and never pass "any", which is why the waiting calls assert
// that it is not zero.
bool wait_condition_met(EventBits_t current, EventBits_t wanted, bool all) {
    return all ? (current & wanted) == wanted : (current & wanted) != 0;
}

} // namespace

EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* pxEventGroupBuffer) {
    api_point();
    configASSERT(pxEventGroupBuffer != nullptr);
    // Still returns a null handle where configASSERT is configured to do nothing.
    if (pxEventGroupBuffer == nullptr) {
        return nullptr;
    }
    // Placement new allocates nothing: the handle is the buffer's own address, so the buffer must
    // outlive the group.
    EventGroup_t* group = new (pxEventGroupBuffer) EventGroup_t{};
    group->group_bits = 0;
    list_init(&group->bit_waiters);
    return group;
}

// Returns the bits as they were before any clearing, with no separate status, so the caller checks
// the result against its bits to detect a time-out. With group bits 0x7, waiting for 0x3 with
// clearing returns 0x7 and leaves 0x4.
EventBits_t xEventGroupWaitBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToWaitFor,
                                const BaseType_t xClearOnExit, const BaseType_t xWaitForAllBits,
                                TickType_t xTicksToWait) {
    api_point();
    EventGroup_t* group = xEventGroup;
    configASSERT(group != nullptr);
    configASSERT((uxBitsToWaitFor & kControlBits) == 0);
    configASSERT(uxBitsToWaitFor != 0);
    // A task cannot be switched out while the scheduler is suspended, so only a poll with zero
    // ticks is allowed then.
    configASSERT(!(xTaskGetSchedulerState() == taskSCHEDULER_SUSPENDED && xTicksToWait != 0));
    const bool all = xWaitForAllBits != pdFALSE;
    const bool clear = xClearOnExit != pdFALSE;
    EventBits_t result;
    bool blocked = false;

    taskENTER_CRITICAL();
    const EventBits_t current = group->group_bits;
    if (wait_condition_met(current, uxBitsToWaitFor, all)) {
        result = current;
        if (clear) {
            group->group_bits &= ~uxBitsToWaitFor;
        }
    } else if (xTicksToWait == 0) {
        result = current;
    } else {
        EventBits_t control = (clear ? kClearOnExit : 0) |
                              (all ? kWaitForAll : 0);
        // Must happen in the same critical section as the failed test; otherwise a set in between
        // would find no waiter and the wake would be lost.
        place_on_unordered_event_list(&group->bit_waiters, uxBitsToWaitFor | control,
                                      xTicksToWait);
        blocked = true;
        result = 0;
        portYIELD_WITHIN_API();
    }
    taskEXIT_CRITICAL();

    if (blocked) {
        taskENTER_CRITICAL();
        // The item also serves lists ordered by priority, so its value has to be taken back after
        // every bit wait, whether it ended by a wake or a time-out.
        result = reset_event_item_value();
        // A woken task skips this block: the setter has already done its clearing, and after
        // vEventGroupDelete the group must not be read again.
        if ((result & kWokenByBits) == 0) {
            // Timed out: report the bits as they are now (they may have just become right).
            result = group->group_bits;
            // The bits may have arrived between the time-out and this point. That counts as
            // success, so clear on exit applies here too.
            if (wait_condition_met(result, uxBitsToWaitFor, all) && clear) {
                group->group_bits &= ~uxBitsToWaitFor;
            }
        }
        taskEXIT_CRITICAL();
        result &= ~kControlBits;
    }
    return result;
}

// Returns the value from before the clearing, so the caller can see which of the bits were set.
EventBits_t xEventGroupClearBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToClear) {
    api_point();
    EventGroup_t* group = xEventGroup;
    configASSERT(group != nullptr);
    configASSERT((uxBitsToClear & kControlBits) == 0);
    taskENTER_CRITICAL();
    EventBits_t before = group->group_bits;
    group->group_bits &= ~uxBitsToClear;
    taskEXIT_CRITICAL();
    return before;
}

// Returns the word after the waiters' clearing, so bits just set may already be missing from the
// result.
EventBits_t xEventGroupSetBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet) {
    api_point();
    EventGroup_t* group = xEventGroup;
    configASSERT(group != nullptr);
    configASSERT((uxBitsToSet & kControlBits) == 0);
    taskENTER_CRITICAL();
    group->group_bits |= uxBitsToSet;
    EventBits_t to_clear = 0;
    bool yield = false;
    List* waiters = &group->bit_waiters;
    ListItem* it = waiters->end.next;
    while (it != &waiters->end) {
        // Saved first, because waking the waiter unlinks its item from this list.
        ListItem* next = it->next;
        EventBits_t pattern = EventBits_t(it->value);
        EventBits_t control = pattern & kControlBits;
        pattern &= ~kControlBits;
        if (wait_condition_met(group->group_bits, pattern,
                               (control & kWaitForAll) != 0)) {
            if (control & kClearOnExit) {
                // Clearing is put off until the walk ends so that each waiter is tested against
                // the same bits. If two tasks wait for 0x1 and one asks for clearing, both wake,
                // and only then is 0x1 cleared.
                to_clear |= pattern;
            }
            // The `|=` does not short-circuit, so each matching waiter is removed even once a
            // yield is already due.
            yield |= remove_from_unordered_event_list(
                         it, group->group_bits | kWokenByBits) != pdFALSE;
        }
        it = next;
    }
    group->group_bits &= ~to_clear;
    EventBits_t result = group->group_bits;
    // A woken task that outranks this one runs when the critical section ends (or when the
    // scheduler is resumed).
    if (yield && xTaskGetSchedulerState() == taskSCHEDULER_RUNNING) {
        portYIELD_WITHIN_API();
    }
    taskEXIT_CRITICAL();
    return result;
}

EventBits_t xEventGroupSync(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet,
                            const EventBits_t uxBitsToWaitFor, TickType_t xTicksToWait) {
    api_point();
    EventGroup_t* group = xEventGroup;
    configASSERT(group != nullptr);
    configASSERT((uxBitsToWaitFor & kControlBits) == 0);
    configASSERT(uxBitsToWaitFor != 0);
    configASSERT(!(xTaskGetSchedulerState() == taskSCHEDULER_SUSPENDED && xTicksToWait != 0));
    EventBits_t result;
    bool blocked = false;

    taskENTER_CRITICAL();
    // Taken before the set, which can wake the other participants and clear the bits. With 0x3
    // present and two tasks waiting for 0x7, setting 0x4 wakes both and leaves 0, yet 0x3 | 0x4
    // still shows that the meeting is complete.
    const EventBits_t original = group->group_bits;
    (void)xEventGroupSetBits(group, uxBitsToSet);
    if (((original | uxBitsToSet) & uxBitsToWaitFor) == uxBitsToWaitFor) {
        // This task completes the rendezvous.
        result = original | uxBitsToSet;
        // Needed when no waiter asked for clearing, for example when this task arrives last and
        // nobody is blocked; otherwise the next round would start with old bits.
        group->group_bits &= ~uxBitsToWaitFor;
    } else if (xTicksToWait == 0) {
        result = group->group_bits;
    } else {
        // Both flags are fixed for a rendezvous: every bit is required, and the setter that
        // completes it clears them for all participants.
        place_on_unordered_event_list(&group->bit_waiters,
                                      uxBitsToWaitFor | kClearOnExit |
                                          kWaitForAll,
                                      xTicksToWait);
        blocked = true;
        result = 0;
        portYIELD_WITHIN_API();
    }
    taskEXIT_CRITICAL();

    if (blocked) {
        taskENTER_CRITICAL();
        result = reset_event_item_value();
        if ((result & kWokenByBits) == 0) {
            result = group->group_bits;
            // Clears only if the set became complete after the time-out. Otherwise the bits this
            // task contributed stay in the group.
            if ((result & uxBitsToWaitFor) == uxBitsToWaitFor) {
                group->group_bits &= ~uxBitsToWaitFor;
            }
        }
        taskEXIT_CRITICAL();
        result &= ~kControlBits;
    }
    return result;
}

EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t xEventGroup) {
    configASSERT(xEventGroup != nullptr);
    // The previous mask is kept and restored, so the call also works where interrupts are already
    // masked.
    UBaseType_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    EventBits_t bits = xEventGroup->group_bits;
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    return bits;
}

void vEventGroupDelete(EventGroupHandle_t xEventGroup) {
    api_point();
    configASSERT(xEventGroup != nullptr);
    taskENTER_CRITICAL();
    // Waiters return with no bits.
    List* waiters = &xEventGroup->bit_waiters;
    bool yield = false;
    while (!list_empty(waiters)) {
        // Each wake unlinks the first item, so the loop ends with an empty list. The value has the
        // wake flag but no bits: waiters return 0 and do not touch the group again.
        yield |= remove_from_unordered_event_list(waiters->end.next,
                                                  kWokenByBits) != pdFALSE;
    }
    if (yield && xTaskGetSchedulerState() == taskSCHEDULER_RUNNING) {
        portYIELD_WITHIN_API();
    }
    taskEXIT_CRITICAL();
}

// Has the shape of PendedFunction_t so that the timer task can call it; the group travels as the
// void pointer and the bits as the 32-bit argument.
void vEventGroupSetBitsCallback(void* pvEventGroup, uint32_t ulBitsToSet) {
    (void)xEventGroupSetBits(static_cast<EventGroupHandle_t>(pvEventGroup), ulBitsToSet);
}

void vEventGroupClearBitsCallback(void* pvEventGroup, uint32_t ulBitsToClear) {
    (void)xEventGroupClearBits(static_cast<EventGroupHandle_t>(pvEventGroup), ulBitsToClear);
}

// From an interrupt the change is handed to the timer task, which makes it in task context.
BaseType_t xEventGroupSetBitsFromISR(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet,
                                     BaseType_t* pxHigherPriorityTaskWoken) {
    // The result says whether the request was queued, not what the bits are. On failure the bits
    // will not be set, so the caller has to check it.
    return xTimerPendFunctionCallFromISR(vEventGroupSetBitsCallback, xEventGroup, uxBitsToSet,
                                         pxHigherPriorityTaskWoken);
}

BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t xEventGroup,
                                       const EventBits_t uxBitsToClear) {
    // Passes null because this function has no parameter through which to report a woken task. The
    // bits are still set until the timer task handles the request.
    return xTimerPendFunctionCallFromISR(vEventGroupClearBitsCallback, xEventGroup, uxBitsToClear,
                                         nullptr);
}
