// The upload queue: a list that holds its lock only for one link or copy.
#include "control/record_queue.h"

#include <cstring>
#include <new>

CRecordQueue RecordQueue;

namespace {

void copy_text(char *dst, size_t capacity, const char *src)
{
    size_t n = strnlen(src, capacity - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Frees every node after the sentinel; the caller holds the lock.
void free_entries(CRecordQueue *queue)
{
    RecordNode *node = queue->m_Head ? queue->m_Head->next : nullptr;
    while (node) {
        RecordNode *next = node->next;
        delete node;
        node = next;
    }
    if (queue->m_Head)
        queue->m_Head->next = nullptr;
    queue->m_Tail = queue->m_Head;
}

}  // namespace

void record_info_copy(RecordInfo *dst, const RecordInfo &src)
{
    std::memset(dst, 0, sizeof *dst);
    dst->duration = src.duration;
    dst->starttime = src.starttime;
    dst->calltype = src.calltype;
    copy_text(dst->recfilename, sizeof dst->recfilename, src.recfilename);
    copy_text(dst->filename, sizeof dst->filename, src.filename);
    copy_text(dst->callerid, sizeof dst->callerid, src.callerid);
}

CRecordQueue::CRecordQueue()
{
    record_queue_init(this);
}

CRecordQueue::~CRecordQueue()
{
    platform::Lock guard(m_RecordQueueLock);
    free_entries(this);
    delete m_Head;
    m_Head = m_Tail = nullptr;
}

void record_queue_init(CRecordQueue *queue)
{
    // The sentinel is allocated outside the lock; a queue without one keeps
    // none until a later init succeeds.
    RecordNode *sentinel = nullptr;
    if (!queue->m_Head) {
        sentinel = new (std::nothrow) RecordNode();
        if (!sentinel)
            return;
    }
    platform::Lock guard(queue->m_RecordQueueLock);
    if (!queue->m_Head)
        queue->m_Head = sentinel;
    else
        delete sentinel;
    free_entries(queue);
}

void record_queue_push(CRecordQueue *queue, const RecordInfo *record)
{
    if (!record)
        return;
    RecordNode *node = new (std::nothrow) RecordNode();
    if (!node)
        return;
    record_info_copy(&node->record, *record);
    node->next = nullptr;
    platform::Lock guard(queue->m_RecordQueueLock);
    if (!queue->m_Tail) {
        delete node;
        return;
    }
    queue->m_Tail->next = node;
    queue->m_Tail = node;
}

int32_t record_queue_take(CRecordQueue *queue, RecordInfo *out)
{
    RecordNode *first = nullptr;
    {
        platform::Lock guard(queue->m_RecordQueueLock);
        if (!queue->m_Head || queue->m_Head == queue->m_Tail)
            return -1;
        first = queue->m_Head->next;
        queue->m_Head->next = first->next;
        if (queue->m_Tail == first)
            queue->m_Tail = queue->m_Head;
        if (out)
            *out = first->record;
    }
    delete first;
    return 0;
}
