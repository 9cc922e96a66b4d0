# The board service with its real timers, a recording serial link and no broker.
target_link_libraries(${name} PRIVATE intercom_board benchsupport)
