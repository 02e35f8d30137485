"""The shop's hooks, one module per part of the shop that calls sender_control.

The modules define plain functions; the app connects them to the records' signals when it is
ready (inventarios.apps), so importing a module here connects nothing.
"""
