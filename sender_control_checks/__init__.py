"""Django system checks of what sender_control needs of the shop's models.

Add "sender_control_checks" to INSTALLED_APPS; `manage.py check` then reports every record, field
and table that the module reads or writes and the models lack or hold with the wrong kind
(sender_control.E001 and on), naming the functions that need it.
"""
