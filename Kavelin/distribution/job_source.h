// A part of the distribution's pipeline that the helper threads serve: it
// carries out one piece of its work when asked, without waiting.
#ifndef KAVELIN_JOB_SOURCE_H
#define KAVELIN_JOB_SOURCE_H

class JobSource {
  public:
    // On a helper thread: carries out one piece of work that waits, if
    // there is one; false when none waits.
    virtual bool serve_one() = 0;

  protected:
    ~JobSource() = default;
};

#endif  // KAVELIN_JOB_SOURCE_H
