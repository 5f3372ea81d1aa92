/*
 * Holds a newly created file until it is renamed over its target or deleted. The order is open,
 * write, finish, replaceTarget; m_file marks the stream as open, m_created the duty to delete the
 * name.
 */
#include "base/files/temporaryFile.h"

#include <unistd.h>

#include <utility>

#include "base/files/exclusiveFile.h"

temporaryFile::temporaryFile(std::string name, std::string target)
    : m_name(std::move(name)), m_target(std::move(target))
{
}

temporaryFile::~temporaryFile()
{
    m_file.reset();
    if (m_created)
        ::unlink(m_name.c_str());
}

bool temporaryFile::open()
{
    m_file.reset(createExclusiveFile(m_name));
    m_created = m_file != nullptr;
    return m_created;
}

bool temporaryFile::write(const void* data, std::size_t size)
{
    return m_file && (size == 0 || std::fwrite(data, 1, size, m_file.get()) == size);
}

bool temporaryFile::finish()
{
    // Released first, so the stream is closed once even when the flush fails, and replaceTarget()
    // finds it ended.
    std::FILE* file = m_file.release();
    if (file == nullptr)
        return false;
    const bool flushed = std::fflush(file) == 0 && ::fsync(fileno(file)) == 0;
    return std::fclose(file) == 0 && flushed;
}

bool temporaryFile::replaceTarget()
{
    if (!m_created || m_file || ::rename(m_name.c_str(), m_target.c_str()) != 0)
        return false;
    m_created = false;
    return true;
}
