// The queue of finished recordings between the call-end handler (window
// thread) and the upload thread: first in, first out, owning its entries.
#ifndef CONTROL_RECORD_QUEUE_H
#define CONTROL_RECORD_QUEUE_H

#include <cstdint>

#include "control/record_info.h"
#include "platform/sync.h"

struct RecordNode {
    RecordInfo record;
    RecordNode *next;
};

// A singly linked list with a sentinel head and a tail pointer; empty when
// head and tail are the same node.
struct CRecordQueue {
    CRecordQueue();
    ~CRecordQueue();
    CRecordQueue(const CRecordQueue &) = delete;
    CRecordQueue &operator=(const CRecordQueue &) = delete;

    RecordNode *m_Head = nullptr;
    RecordNode *m_Tail = nullptr;
    platform::Mutex m_RecordQueueLock;
};

// The process's one queue. It is ready from load time on.
extern CRecordQueue RecordQueue;

// Gives the queue its sentinel; entries it still holds are freed.
void record_queue_init(CRecordQueue *queue);

// Appends a copy of `record`; dropped without a report when no node can be
// allocated.
void record_queue_push(CRecordQueue *queue, const RecordInfo *record);

// Copies the first entry into `out` and frees it: 0, or -1 when empty.
int32_t record_queue_take(CRecordQueue *queue, RecordInfo *out);

#endif
